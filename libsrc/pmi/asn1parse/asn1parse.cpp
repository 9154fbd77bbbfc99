// The ASN.1 notation parser: type notation into types, value notation into parse trees,
// module definitions into modules of the store.
//
// The text is cut into tokens first (asn1lex.cpp) and then read by recursive descent.
// Types of the named-number, tagged and defined kinds are built through their views; the
// other constructed kinds and subtypes are built as their type values and read back
// through Asn1Type(const Asn1Value&), which is the one reading of those forms.
#include <cstring>
#include <string>
#include <vector>

#include "asn1parse_internal.h"
#include "pmi/DebugCommand.h"

using namespace asn1parse;

namespace {

// ---------------------------------------------------------------------------
// Entry points of single texts

[[noreturn]] void throw_parse_error(const std::string& where) {
    throw new InvalidX("Parse error: %s", where.c_str());
}

void lex_or_throw(const char* text, size_t n, std::vector<Token>& toks) {
    if (n > kAsn1ParseMaxText) throw_parse_error("text too long");
    LexError le;
    if (!tokenize(text, n, toks, le)) {
        char head[32];
        std::snprintf(head, sizeof head, "line %u: ", le.line);
        throw_parse_error(std::string(head) + le.message);
    }
}

// The default tagging of the named module. A look-up function that itself parses notation
// in the context of the module it is fetching would come back here: that inner parse takes
// explicit tagging instead of asking again without end.
thread_local bool t_tagging_lookup = false;

Asn1Tagging module_tagging(const std::string& name) {
    if (name.empty() || t_tagging_lookup) return EXPLICIT_TAGGING;
    struct Busy {
        Busy() { t_tagging_lookup = true; }
        ~Busy() { t_tagging_lookup = false; }
    } busy;
    Asn1Module m = Asn1Module::find_module_by_name(du(name));
    return m ? m.default_tagging() : EXPLICIT_TAGGING;
}

std::string to_string(const DataUnit& d) {
    if (!d.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

Asn1Type parse_type_text(const DataUnit& module, const char* text, unsigned long) {
    if (!text) throw_parse_error("no text");
    size_t n = std::strlen(text);
    std::vector<Token> toks;
    lex_or_throw(text, n, toks);
    std::string mod = to_string(module);
    // The module's default tagging matters only for tags without a tagging keyword.
    Asn1Tagging tg = EXPLICIT_TAGGING;
    for (const Token& t : toks)
        if (t.is("[")) {
            tg = module_tagging(mod);
            break;
        }
    Parser ps(text, n, toks, mod, tg, false);
    try {
        Asn1Type t = ps.type();
        if (!ps.eof()) ps.fail("unexpected text after the type");
        return t;
    } catch (ParseFail& f) {
        throw_parse_error(ps.locate(f.tok, f.message));
    }
}

// The text with each backslash-quote inside a string written as backslash and a doubled
// quote, so that the lexer keeps the string going; unescape() then reads \" as a quote.
std::string protect_escaped_quotes(const char* text, size_t n) {
    std::string s;
    s.reserve(n);
    bool in_str = false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (in_str && c == '\\' && i + 1 < n) {
            s.push_back(c);
            if (text[i + 1] == '"')
                s += "\"\"";
            else
                s.push_back(text[i + 1]);
            ++i;
            continue;
        }
        if (c == '"') in_str = !in_str;
        s.push_back(c);
    }
    return s;
}

Asn1Value parse_value_text(const DataUnit& module, const char* text, unsigned long flags) {
    if (!text) throw_parse_error("no text");
    size_t n = std::strlen(text);
    bool escapes = (flags & FMT_ESCAPED) != 0;
    std::string protected_text;
    if (escapes) {
        protected_text = protect_escaped_quotes(text, n);
        text = protected_text.c_str();
        n = protected_text.size();
    }
    std::vector<Token> toks;
    lex_or_throw(text, n, toks);
    std::string mod = to_string(module);
    Asn1Tagging tg = EXPLICIT_TAGGING;
    for (const Token& t : toks)
        if (t.is("[")) {
            tg = module_tagging(mod);
            break;
        }
    Parser ps(text, n, toks, mod, tg, escapes);
    try {
        Asn1Value v = ps.value(true);
        if (!ps.eof()) ps.fail("unexpected text after the value");
        return v;  // the caller wraps it with the flags
    } catch (ParseFail& f) {
        throw_parse_error(ps.locate(f.tok, f.message));
    }
}

const Asn1NotationParser kParser = {&parse_type_text, &parse_value_text, &parse_file};

struct Installer {
    Installer() { asn1_parser_init(); }
} g_installer;

}  // namespace

void asn1_parser_init() {
    asn1_set_notation_parser(&kParser);
    DbgProto::set_module_loader(&Asn1Module::load_module);
}
