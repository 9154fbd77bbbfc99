// Lexer of ASN.1 notation: the whole text is cut into tokens up front, in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace asn1parse {

enum TokKind : uint8_t {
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
    // The token's characters: in the text, or in the token list's store where the lexer
    // undid something ("" in a cstring, blanks in a binary or hexadecimal string), or a
    // fixed message for TK_BAD. Valid while the text and the list are.
    const char* chars = "";
    uint32_t len = 0;
    uint32_t line = 1;
    uint32_t pos = 0;  // offset of the first character in the text (texts are < 4 GB)
    TokKind kind = TK_EOF;
    bool reserved = false;    // TK_UPPER that is a reserved word
    bool line_start = false;  // no token before it on its line

    std::string_view text() const { return {chars, len}; }
    void set_text(std::string_view v) {
        chars = v.data();
        len = static_cast<uint32_t>(v.size());
    }
    bool is(const char* p) const {
        return (kind == TK_PUNCT || (kind == TK_UPPER && reserved)) && text() == p;
    }
};

// The tokens of one text and the characters the lexer decoded for them.
struct TokenList {
    std::vector<Token> toks;
    std::string store;  // reserved once to the text's length, so views into it stay valid
};

// Cuts `text` into tokens ending with one TK_EOF. A lexical fault (unterminated string, bad
// digit in a binary or hexadecimal string) becomes one TK_BAD token, so that the parser
// reports it at its place and a module reader can go on after it. With `escapes`, a
// backslash inside a cstring keeps the character after it in the string (the backslash
// stays in the token text for the parser to decode).
// Each character is looked at once; no token holds memory of its own.
void tokenize(const char* text, size_t length, TokenList& out, bool escapes = false);

bool is_reserved_word(std::string_view w);

}  // namespace asn1parse
