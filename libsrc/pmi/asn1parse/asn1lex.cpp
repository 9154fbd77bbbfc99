// Lexer of ASN.1 notation.
#include "asn1lex.h"

#include <algorithm>
#include <iterator>

namespace asn1parse {

namespace {

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return is_upper(c) || is_lower(c) || is_digit(c);
}
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// True when text[i] ends a line: a line feed, or a carriage return not followed by one (so
// that LF, CRLF and CR-only texts count their lines alike).
bool ends_line(const char* text, size_t i, size_t n) {
    return text[i] == '\n' || (text[i] == '\r' && !(i + 1 < n && text[i + 1] == '\n'));
}

}  // namespace

bool is_reserved_word(std::string_view w) {
    // Sorted, for a binary search.
    static constexpr std::string_view words[] = {
        "ABSENT",   "ANY",          "APPLICATION", "BEGIN",      "BIT",       "BOOLEAN",
        "BY",       "CHOICE",       "COMPONENT",   "COMPONENTS", "DEFAULT",   "DEFINED",
        "DEFINITIONS", "END",       "ENUMERATED",  "EXPLICIT",   "EXPORTS",   "FALSE",
        "FROM",     "IDENTIFIER",   "IMPLICIT",    "IMPORTS",    "INCLUDES",  "INTEGER",
        "MACRO",    "MAX",          "MIN",         "MINUS-INFINITY", "NULL",  "OBJECT",
        "OCTET",    "OF",           "OPTIONAL",    "PLUS-INFINITY", "PRESENT", "PRIVATE",
        "REAL",     "SEQUENCE",     "SET",         "SIZE",       "STRING",    "TAGS",
        "TRUE",     "UNIVERSAL",    "WITH"};
    static_assert(std::is_sorted(std::begin(words), std::end(words)));
    return std::binary_search(std::begin(words), std::end(words), w);
}

void tokenize(const char* text, size_t n, TokenList& list, bool escapes) {
    std::vector<Token>& out = list.toks;
    std::string& store = list.store;
    out.clear();
    store.clear();
    // What the lexer decodes is never longer than the characters it came from, so the
    // store never grows past this and the views into it stay valid.
    store.reserve(n);
    // Room for one token every four characters (denser notation grows the vector once or
    // twice more).
    out.reserve(n / 4 + 2);
    // A view of store[from, end).
    auto stored = [&store](size_t from) {
        return std::string_view(store.data() + from, store.size() - from);
    };
    size_t i = 0;
    unsigned line = 1;
    while (true) {
        // Blanks and comments.
        while (i < n) {
            char c = text[i];
            if (is_blank(c)) {
                if (ends_line(text, i, n)) ++line;
                ++i;
            } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
                // A comment ends at the next "--" or at the line's end.
                i += 2;
                while (i < n && text[i] != '\n' && text[i] != '\r') {
                    if (text[i] == '-' && i + 1 < n && text[i + 1] == '-') {
                        i += 2;
                        break;
                    }
                    ++i;
                }
            } else {
                break;
            }
        }
        Token t;
        t.pos = static_cast<uint32_t>(i);
        t.line = line;
        if (i >= n) {
            t.kind = TK_EOF;
            t.line_start = true;
            out.push_back(t);
            return;
        }
        char c = text[i];
        if (is_upper(c) || is_lower(c)) {
            size_t s = i++;
            while (i < n) {
                if (is_alnum(text[i])) {
                    ++i;
                } else if (text[i] == '-' && i + 1 < n && is_alnum(text[i + 1])) {
                    i += 2;
                } else {
                    break;
                }
            }
            t.set_text(std::string_view(text + s, i - s));
            t.kind = is_upper(c) ? TK_UPPER : TK_LOWER;
            t.reserved = t.kind == TK_UPPER && is_reserved_word(t.text());
        } else if (is_digit(c) || (c == '-' && i + 1 < n && is_digit(text[i + 1]))) {
            size_t s = i++;
            while (i < n && is_digit(text[i])) ++i;
            t.set_text(std::string_view(text + s, i - s));
            t.kind = TK_NUMBER;
        } else if (c == '"') {
            ++i;
            t.kind = TK_CSTRING;
            // The characters stay a view of the text until a doubled quote is undone; from
            // then on they are copied to the store.
            size_t s = i;
            size_t from = std::string::npos;
            auto keep = [&](size_t upto) {
                if (from == std::string::npos) {
                    from = store.size();
                    store.append(text + s, upto - s);
                }
            };
            while (true) {
                if (i >= n) {
                    t.kind = TK_BAD;
                    t.set_text("unterminated string");
                    break;
                }
                if (escapes && text[i] == '\\' && i + 1 < n) {
                    if (ends_line(text, i + 1, n)) ++line;
                    if (from != std::string::npos) store.append(text + i, 2);
                    i += 2;
                    continue;
                }
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        keep(i);
                        store.push_back('"');
                        i += 2;
                        continue;
                    }
                    t.set_text(from == std::string::npos ? std::string_view(text + s, i - s)
                                                       : stored(from));
                    ++i;
                    break;
                }
                if (ends_line(text, i, n)) ++line;
                if (from != std::string::npos) store.push_back(text[i]);
                ++i;
            }
            if (t.kind == TK_BAD && from != std::string::npos) store.resize(from);
        } else if (c == '\'') {
            ++i;
            size_t s = i;
            while (i < n && text[i] != '\'') {
                if (ends_line(text, i, n)) ++line;
                ++i;
            }
            if (i >= n) {
                t.kind = TK_BAD;
                t.set_text("unterminated binary or hexadecimal string");
            } else {
                char kind = i + 1 < n ? text[i + 1] : 0;
                size_t e = i;
                i += kind ? 2 : 1;
                const char* bad = nullptr;
                bool blanks = false;
                for (size_t k = s; k < e && !bad; ++k) {
                    char d = text[k];
                    if (is_blank(d))
                        blanks = true;
                    else if (!(kind == 'B' ? (d == '0' || d == '1')
                                           : (is_digit(d) || (d >= 'A' && d <= 'F') ||
                                              (d >= 'a' && d <= 'f'))))
                        bad = kind == 'B' ? "bad digit in binary string"
                                          : "bad digit in hexadecimal string";
                }
                if (kind != 'B' && kind != 'H') bad = "string in quotes must end in 'B or 'H";
                if (bad) {
                    t.kind = TK_BAD;
                    t.set_text(bad);
                } else if (blanks) {
                    size_t from = store.size();
                    for (size_t k = s; k < e; ++k)
                        if (!is_blank(text[k])) store.push_back(text[k]);
                    t.set_text(stored(from));
                    t.kind = kind == 'B' ? TK_BSTRING : TK_HSTRING;
                } else {
                    t.set_text(std::string_view(text + s, e - s));
                    t.kind = kind == 'B' ? TK_BSTRING : TK_HSTRING;
                }
            }
        } else {
            t.kind = TK_OTHER;
            size_t l = 0;
            switch (c) {
                case ':':
                    l = i + 2 < n && text[i + 1] == ':' && text[i + 2] == '=' ? 3 : 1;
                    break;
                case '.':
                    l = i + 1 < n && text[i + 1] == '.' ? (i + 2 < n && text[i + 2] == '.' ? 3 : 2)
                                                          : 1;
                    break;
                case '{': case '}': case '(': case ')': case '[': case ']':
                case ',': case ';': case '|': case '<':
                    l = 1;
                    break;
                default:
                    break;
            }
            if (l) t.kind = TK_PUNCT;
            else l = 1;
            t.set_text(std::string_view(text + i, l));
            i += l;
        }
        t.line_start = out.empty() || out.back().line != t.line;
        out.push_back(t);
    }
}

}  // namespace asn1parse
