// Lexer of ASN.1 notation: the whole text is cut into tokens up front.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace asn1parse {

enum TokKind {
    TK_EOF,
    TK_UPPER,    // word starting with an upper-case letter (reserved or a reference)
    TK_LOWER,    // identifier or value reference
    TK_NUMBER,   // decimal number, possibly with a leading '-'
    TK_CSTRING,  // "..." (text holds the characters with "" undone)
    TK_BSTRING,  // '...'B (text holds the digits)
    TK_HSTRING,  // '...'H
    TK_PUNCT,    // ::= ... .. . { } ( ) [ ] , ; : | <
    TK_OTHER,    // any other character (never accepted by the grammar)
    TK_BAD,      // a lexical fault; text holds its message (never accepted by the grammar)
};

struct Token {
    TokKind kind = TK_EOF;
    bool reserved = false;    // TK_UPPER that is a reserved word
    bool line_start = false;  // no token before it on its line
    unsigned line = 1;
    size_t pos = 0;  // offset of the first character in the text
    std::string text;

    bool is(const char* p) const {
        return (kind == TK_PUNCT || (kind == TK_UPPER && reserved)) && text == p;
    }
};

// Cuts `text` into tokens ending with one TK_EOF. A lexical fault (unterminated string, bad
// digit in a binary or hexadecimal string) becomes one TK_BAD token, so that the parser
// reports it at its place and a module reader can go on after it. With `escapes`, a
// backslash inside a cstring keeps the character after it in the string (the backslash
// stays in the token text for the parser to decode).
void tokenize(const char* text, size_t length, std::vector<Token>& out, bool escapes = false);

bool is_reserved_word(const std::string& w);

}  // namespace asn1parse
