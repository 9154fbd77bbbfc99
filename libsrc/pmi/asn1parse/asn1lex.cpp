// Lexer of ASN.1 notation.
#include "asn1lex.h"

#include <cstring>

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

}  // namespace

bool is_reserved_word(const std::string& w) {
    static const char* const words[] = {"BOOLEAN",
                                        "INTEGER",
                                        "BIT",
                                        "STRING",
                                        "OCTET",
                                        "NULL",
                                        "SEQUENCE",
                                        "SET",
                                        "OF",
                                        "CHOICE",
                                        "ANY",
                                        "DEFINED",
                                        "BY",
                                        "OBJECT",
                                        "IDENTIFIER",
                                        "ENUMERATED",
                                        "REAL",
                                        "OPTIONAL",
                                        "DEFAULT",
                                        "COMPONENTS",
                                        "COMPONENT",
                                        "WITH",
                                        "SIZE",
                                        "FROM",
                                        "INCLUDES",
                                        "MIN",
                                        "MAX",
                                        "PLUS-INFINITY",
                                        "MINUS-INFINITY",
                                        "TRUE",
                                        "FALSE",
                                        "UNIVERSAL",
                                        "APPLICATION",
                                        "PRIVATE",
                                        "IMPLICIT",
                                        "EXPLICIT",
                                        "DEFINITIONS",
                                        "TAGS",
                                        "BEGIN",
                                        "END",
                                        "EXPORTS",
                                        "IMPORTS",
                                        "PRESENT",
                                        "ABSENT",
                                        "MACRO"};
    for (const char* r : words)
        if (w == r) return true;
    return false;
}

void tokenize(const char* text, size_t n, std::vector<Token>& out, bool escapes) {
    size_t i = 0;
    unsigned line = 1;
    while (true) {
        // Blanks and comments.
        while (i < n) {
            char c = text[i];
            if (is_blank(c)) {
                if (c == '\n') ++line;
                ++i;
            } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
                i += 2;
                while (i < n && text[i] != '\n') {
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
        t.pos = i;
        t.line = line;
        if (i >= n) {
            t.kind = TK_EOF;
            t.line_start = true;
            out.push_back(std::move(t));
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
            t.text.assign(text + s, i - s);
            t.kind = is_upper(c) ? TK_UPPER : TK_LOWER;
            t.reserved = t.kind == TK_UPPER && is_reserved_word(t.text);
        } else if (is_digit(c) || (c == '-' && i + 1 < n && is_digit(text[i + 1]))) {
            size_t s = i++;
            while (i < n && is_digit(text[i])) ++i;
            t.text.assign(text + s, i - s);
            t.kind = TK_NUMBER;
        } else if (c == '"') {
            ++i;
            t.kind = TK_CSTRING;
            while (true) {
                if (i >= n) {
                    t.kind = TK_BAD;
                    t.text = "unterminated string";
                    break;
                }
                if (escapes && text[i] == '\\' && i + 1 < n) {
                    if (text[i + 1] == '\n') ++line;
                    t.text.append(text + i, 2);
                    i += 2;
                    continue;
                }
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        t.text.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\n') ++line;
                t.text.push_back(text[i++]);
            }
        } else if (c == '\'') {
            ++i;
            size_t s = i;
            while (i < n && text[i] != '\'') {
                if (text[i] == '\n') ++line;
                ++i;
            }
            if (i >= n) {
                t.kind = TK_BAD;
                t.text = "unterminated binary or hexadecimal string";
            } else {
                char kind = i + 1 < n ? text[i + 1] : 0;
                i += kind ? 2 : 1;
                const char* bad = nullptr;
                std::string digits;
                for (size_t k = s; k < i - (kind ? 2 : 1) && !bad; ++k) {
                    char d = text[k];
                    if (is_blank(d)) continue;
                    if (kind == 'B'
                            ? (d == '0' || d == '1')
                            : (is_digit(d) || (d >= 'A' && d <= 'F') || (d >= 'a' && d <= 'f')))
                        digits.push_back(d);
                    else
                        bad = kind == 'B' ? "bad digit in binary string"
                                          : "bad digit in hexadecimal string";
                }
                if (kind != 'B' && kind != 'H') bad = "string in quotes must end in 'B or 'H";
                if (bad) {
                    t.kind = TK_BAD;
                    t.text = bad;
                } else {
                    t.text = std::move(digits);
                    t.kind = kind == 'B' ? TK_BSTRING : TK_HSTRING;
                }
            }
        } else {
            static const char* const puncts[] = {"::=", "...", "..", ".", "{", "}", "(", ")",
                                                 "[",   "]",   ",",  ";", ":", "|", "<"};
            t.kind = TK_OTHER;
            for (const char* p : puncts) {
                size_t l = std::strlen(p);
                if (i + l <= n && std::memcmp(text + i, p, l) == 0) {
                    t.kind = TK_PUNCT;
                    t.text = p;
                    i += l;
                    break;
                }
            }
            if (t.kind == TK_OTHER) t.text.assign(1, text[i++]);
        }
        t.line_start = out.empty() || out.back().line != t.line;
        out.push_back(std::move(t));
    }
}

}  // namespace asn1parse
