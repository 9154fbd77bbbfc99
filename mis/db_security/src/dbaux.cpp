// The database auxiliary process vx_dbaux (dbaux.h): the command lines it accepts and the
// statements it runs for them.
#include "dbaux.h"

#include <cctype>
#include <span>

#include "ifx/sql.h"

namespace dbaux {
namespace {

// Turns one command line into one of a few database statements and answers with OK or an error
// text. The line is split into tokens, the Parser matches them against the accepted forms, and the
// result is a Command holding a verb, flags and checked names. statement_for writes new SQL from
// that Command, so of the line only checked names reach the database. Executor looks up its
// database and role once, checks the target, then runs the statement. A transaction stays open
// from line to line, so client_gone must end one left behind.
struct Token {
    enum Type { Word, Number, Text, Punct } type;
    std::string text;  // Text: without its quotes
};

// Splits a command into words, numbers, quoted texts and the punctuation of
// the accepted forms; false for any other character.
bool tokenize(std::string_view s, std::vector<Token>& out) {
    size_t i = 0;
    while (i < s.size()) {
        // isalpha and its kin are undefined for negative values, which a plain char above 0x7F can
        // give.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || c == '\t') {
            i++;
        } else if (isalpha(c) || c == '_') {
            size_t j = i;
            while (j < s.size() && (isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) j++;
            out.push_back({Token::Word, std::string(s.substr(i, j - i))});
            i = j;
        } else if (isdigit(c)) {
            size_t j = i;
            while (j < s.size() && isdigit(static_cast<unsigned char>(s[j]))) j++;
            out.push_back({Token::Number, std::string(s.substr(i, j - i))});
            i = j;
        } else if (c == '\'') {
            // There is no escape for a quote: the text ends at the next one, so 'a''b' yields the
            // two texts a and b, which no accepted form takes in a row. An unclosed quote refuses
            // the line.
            size_t end = s.find('\'', i + 1);
            if (end == std::string_view::npos) return false;
            out.push_back({Token::Text, std::string(s.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (c == ',' || c == '(' || c == ')' || c == '=' || c == ';') {
            out.push_back({Token::Punct, std::string(1, static_cast<char>(c))});
            i++;
        } else {
            // A dot, a double quote or a dash ends up here, so a table cannot be given with a
            // schema and a comment cannot be started.
            return false;
        }
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// The keyword must be passed in capitals, as only the word is converted: "select" matches
// "SELECT".
bool same_word(const std::string& word, const char* keyword) {
    if (word.size() != std::char_traits<char>::length(keyword)) return false;
    for (size_t i = 0; i < word.size(); i++) {
        if (toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
    }
    return true;
}

// A user name: the landed identifier rule, and none of the names that stand
// for something else (PUBLIC, the database's own pg_ roles).
bool user_name(const std::string& name) {
    if (!ifx::is_identifier(name, 32)) return false;
    // Lowered before the comparison, so that "Public" and "PG_x" are refused as well.
    std::string l = lower(name);
    return l != "public" && l.compare(0, 3, "pg_") != 0;
}

// A cursor over the tokens. The matchers move p_ past a token and return true, or leave it in
// place and return false, so alternatives can be tried in turn. user() differs: it has already
// consumed the word when it refuses the name, so a false from it or from users() has to end the
// parse.
class Parser {
  public:
    explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {
        // Drops one closing semicolon only; a second one, or one in the middle, remains as a token
        // that no form accepts.
        if (!t_.empty() && t_.back().type == Token::Punct && t_.back().text == ";") t_.pop_back();
    }
    bool kw(const char* k) {
        if (p_ < t_.size() && t_[p_].type == Token::Word && same_word(t_[p_].text, k)) {
            p_++;
            return true;
        }
        return false;
    }
    bool punct(char c) {
        if (p_ < t_.size() && t_[p_].type == Token::Punct && t_[p_].text[0] == c) {
            p_++;
            return true;
        }
        return false;
    }
    bool number(const char* n) {
        // Compared as text, so "05" does not match "5".
        if (p_ < t_.size() && t_[p_].type == Token::Number && t_[p_].text == n) {
            p_++;
            return true;
        }
        return false;
    }
    bool text(std::string& out) {
        if (p_ < t_.size() && t_[p_].type == Token::Text) {
            out = t_[p_++].text;
            return true;
        }
        return false;
    }
    bool word(std::string& out) {
        if (p_ < t_.size() && t_[p_].type == Token::Word) {
            out = t_[p_++].text;
            return true;
        }
        return false;
    }
    bool user(std::vector<std::string>& names) {
        std::string n;
        if (!word(n) || !user_name(n)) return false;
        // Kept in lower case, so that later quoting and the comparison with the role see one
        // spelling.
        names.push_back(lower(n));
        return true;
    }
    bool users(std::vector<std::string>& names) {
        if (!user(names)) return false;
        // A comma must be followed by another name, so an empty list or a trailing comma fails.
        while (punct(',')) {
            if (!user(names)) return false;
        }
        return true;
    }
    bool end() const { return p_ == t_.size(); }

  private:
    std::vector<Token> t_;
    size_t p_ = 0;
};

}  // namespace

// Doubles embedded quotes, so that the name cannot end early: a"b becomes "a""b".
std::string quote_ident(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// Writes to out only when the whole line has been accepted; after false it is unchanged.
bool parse_line(std::string_view line, std::string_view own_database, Command& out) {
    if (line.size() > kMaxLine) return false;
    // The text before the first colon must equal the own database name exactly, including case.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon) != own_database) return false;
    std::vector<Token> toks;
    if (!tokenize(line.substr(colon + 1), toks)) return false;
    Parser p(std::move(toks));
    Command c;
    bool ok = false;
    if (p.kw("BEGIN")) {
        c.verb = Command::Begin;
        ok = p.kw("WORK");
    } else if (p.kw("COMMIT")) {
        c.verb = Command::Commit;
        ok = p.kw("WORK");
    } else if (p.kw("ROLLBACK")) {
        c.verb = Command::Rollback;
        ok = p.kw("WORK");
    } else if (bool grant = p.kw("GRANT"); grant || p.kw("REVOKE")) {
        // REVOKE is tried only when GRANT did not match, so from here on grant alone tells the two
        // apart.
        const char* to = grant ? "TO" : "FROM";
        if (p.kw("CONNECT")) {
            c.verb = grant ? Command::GrantConnect : Command::RevokeConnect;
            ok = p.kw(to) && p.users(c.names);
        } else {
            c.verb = grant ? Command::GrantTable : Command::RevokeTable;
            c.all = p.kw("ALL");
            std::string table;
            // The && chain reads the tokens from left to right and stops at the first mismatch, so
            // the order of its terms is the grammar.
            ok = (c.all || p.kw("SELECT")) && p.kw("ON") && p.word(table) &&
                 ifx::is_identifier(table, 128) && p.kw(to);
            c.table = lower(table);
            // PUBLIC leaves names empty, and render and statement_for read an empty list as
            // PUBLIC. The CONNECT form has no such branch, and user_name refuses the word there.
            if (ok && !p.kw("PUBLIC")) ok = p.users(c.names);
        }
    } else if (p.kw("INSERT")) {
        // INSERT INTO sysusers VALUES('u', 'C', 5, null)
        c.verb = Command::CreateUser;
        std::string name, type;
        // Only the name may vary; the type must be a capital C and the number 5.
        ok = p.kw("INTO") && p.kw("SYSUSERS") && p.kw("VALUES") && p.punct('(') && p.text(name) &&
             p.punct(',') && p.text(type) && type == "C" && p.punct(',') && p.number("5") &&
             p.punct(',') && p.kw("NULL") && p.punct(')') && user_name(name);
        // Filled even when the match failed, which does no harm because c is then dropped below.
        c.names = {lower(name)};
    } else if (p.kw("DELETE")) {
        // DELETE FROM sysusers WHERE username = 'u'
        c.verb = Command::DeleteUser;
        std::string name;
        ok = p.kw("FROM") && p.kw("SYSUSERS") && p.kw("WHERE") && p.kw("USERNAME") &&
             p.punct('=') && p.text(name) && user_name(name);
        c.names = {lower(name)};
    }
    // Tokens left over refuse the line, so "BEGIN WORK; COMMIT WORK" is not taken as its first
    // half.
    if (!ok || !p.end()) return false;
    out = std::move(c);
    return true;
}

namespace {

std::string name_list(const std::vector<std::string>& names, bool quoted) {
    std::string out;
    for (size_t i = 0; i < names.size(); i++) {
        if (i > 0) out += ", ";
        out += quoted ? quote_ident(names[i]) : names[i];
    }
    return out;
}

}  // namespace

// Writes a Command back in the form parse_line reads, without the database prefix. Names stay
// unquoted here because the tokenizer does not accept double quotes.
std::string render(const Command& c) {
    switch (c.verb) {
        case Command::Begin:
            return "BEGIN WORK";
        case Command::Commit:
            return "COMMIT WORK";
        case Command::Rollback:
            return "ROLLBACK WORK";
        case Command::GrantTable:
        case Command::RevokeTable: {
            bool grant = c.verb == Command::GrantTable;
            std::string s = std::string(grant ? "GRANT " : "REVOKE ") + (c.all ? "ALL" : "SELECT") +
                            " ON " + c.table + (grant ? " TO " : " FROM ");
            return c.names.empty() ? s + "PUBLIC ;" : s + name_list(c.names, false) + ";";
        }
        case Command::GrantConnect:
            return "GRANT CONNECT TO " + name_list(c.names, false) + ";";
        case Command::RevokeConnect:
            return "REVOKE CONNECT FROM " + name_list(c.names, false) + ";";
        case Command::CreateUser:
            return "INSERT INTO sysusers VALUES('" + c.names.at(0) + "', 'C', 5, null);";
        case Command::DeleteUser:
            return "DELETE FROM sysusers WHERE username = '" + c.names.at(0) + "';";
    }
    return {};
}

// Unlike render, this produces SQL for the database: identifiers are quoted, user names that are
// values become parameters, and CONNECT names the database. For example, a grant of SELECT on t to
// bob gives GRANT SELECT ON "t" TO "bob".
Statement statement_for(const Command& c, std::string_view database) {
    Statement st;
    switch (c.verb) {
        case Command::Begin:
            st.sql = "BEGIN WORK";
            break;
        case Command::Commit:
            st.sql = "COMMIT WORK";
            break;
        case Command::Rollback:
            st.sql = "ROLLBACK WORK";
            break;
        case Command::GrantTable:
        case Command::RevokeTable: {
            bool grant = c.verb == Command::GrantTable;
            st.sql = std::string(grant ? "GRANT " : "REVOKE ") + (c.all ? "ALL" : "SELECT") +
                     " ON " + quote_ident(c.table) + (grant ? " TO " : " FROM ") +
                     (c.names.empty() ? std::string("PUBLIC") : name_list(c.names, true));
            break;
        }
        case Command::GrantConnect:
        case Command::RevokeConnect: {
            bool grant = c.verb == Command::GrantConnect;
            st.sql = std::string(grant ? "GRANT" : "REVOKE") + " CONNECT ON DATABASE " +
                     quote_ident(database) + (grant ? " TO " : " FROM ") +
                     name_list(c.names, true);
            break;
        }
        case Command::CreateUser:
            st.sql = "INSERT INTO sysusers VALUES(?, 'C', 5, null)";
            // Bound to the question mark instead of being written into the text; run() takes the
            // prepared path when params is not empty.
            st.params = {c.names.at(0)};
            break;
        case Command::DeleteUser:
            st.sql = "DELETE FROM sysusers WHERE username = ?";
            st.params = {c.names.at(0)};
            break;
    }
    return st;
}

namespace {

// The database's error text on one line, bounded.
std::string error_answer() {
    const ifx::Diagnostics& d = ifx::diagnostics();
    std::string text = d.message.empty() ? "database error " + std::to_string(d.sqlcode) : d.message;
    if (text.size() > 1000) text.resize(1000);
    for (char& c : text) {
        // Control characters such as line feeds become blanks, because a line break would split
        // the answer in two.
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return "ERROR:" + text;
}

int run(const std::string& sql, const std::vector<std::string>& values, ifx::Row* row = nullptr) {
    // Without values the text runs directly. With values it is prepared again under the same name
    // each time, because the SQL may differ from the last call.
    if (values.empty()) return ifx::execute_immediate(sql, row);
    std::vector<ifx::Param> params;
    for (const std::string& v : values) params.push_back(ifx::Param::text(v));
    int rc = ifx::prepare("dbaux_stmt", sql);
    if (rc != 0) return rc;
    return ifx::execute("dbaux_stmt", std::span<const ifx::Param>(params), row);
}

}  // namespace

bool Executor::load_identity() {
    // A non-empty database_ marks the identity as loaded. After a failed query it is still empty,
    // so the next line tries again.
    if (!database_.empty()) return true;
    ifx::Row row;
    if (ifx::execute_immediate("SELECT current_database(), current_user", &row) != 0 ||
        row.size() != 2)
        return false;
    database_ = row[0].data;
    role_ = row[1].data;
    return !database_.empty();
}

// A table is managed when this role may pass on each privilege the command
// names: the installer grants them with grant option on those tables only.
bool Executor::managed(const Command& c) {
    // The two privilege sets need different SQL, so each has its own statement name and its own
    // flag.
    const char* name = c.all ? "dbaux_managed_all" : "dbaux_managed_select";
    bool& prepared = c.all ? prepared_all_ : prepared_select_;
    if (!prepared) {
        std::string sql =
            "SELECT count(*) FROM pg_catalog.pg_class c WHERE c.relname = ? AND c.relkind IN "
            "('r', 'p', 'v', 'm', 'f') AND pg_catalog.pg_table_is_visible(c.oid)";
        const char* privileges[] = {"SELECT",   "INSERT",     "UPDATE", "DELETE",
                                    "TRUNCATE", "REFERENCES", "TRIGGER"};
        for (const char* p : privileges) {
            sql += std::string(" AND pg_catalog.has_table_privilege(c.oid, '") + p +
                   " WITH GRANT OPTION')";
            // ALL needs the grant option on all seven privileges; SELECT needs only the first, so
            // the loop stops after it.
            if (!c.all) break;
        }
        if (ifx::prepare(name, sql) != 0) return false;
        // Set only after the prepare succeeded, so a failure is tried again at the next command.
        prepared = true;
    }
    ifx::Param p = ifx::Param::text(c.table);
    ifx::Row row;
    // The count is 0 when the table is not visible, is of another kind or lacks a grant option; a
    // failed query also counts as not managed.
    return ifx::execute(name, std::span<const ifx::Param>(&p, 1), &row) == 0 && row.size() == 1 &&
           row[0].i == 1;
}

std::string Executor::answer(std::string_view line) {
    Command c;
    if (!parse_line(line, own_, c)) return "ERROR:refused";
    // Needed before the checks below: role_ is compared with the names, and database_ goes into
    // the CONNECT statements.
    if (!load_identity()) return error_answer();
    if (c.verb == Command::GrantTable || c.verb == Command::RevokeTable) {
        // Tells the two reasons for false apart: a negative code is a database error and is
        // reported as such, otherwise the table is simply not managed.
        if (!managed(c)) return ifx::sqlcode() < 0 ? error_answer() : "ERROR:refused";
    }
    for (const std::string& n : c.names) {
        if (n == role_) return "ERROR:refused";  // never its own role
    }
    Statement st = statement_for(c, database_);
    if (run(st.sql, st.params) != 0) return error_answer();
    return "OK";
}

void Executor::client_gone() {
    // Ends the transaction a client left open, so that its uncommitted changes and locks do not
    // outlive it. Without one there is nothing to send.
    if (ifx::in_transaction()) ifx::execute_immediate("ROLLBACK WORK");
}

}  // namespace dbaux
