// The ASN.1 notation parser: type notation into types, value notation into parse trees,
// module definitions into modules of the store.
//
// The text is cut into tokens first (asn1lex.cpp) and then read by recursive descent
// (asn1parse_parser.cpp). Types are built through the type views and constraints through
// the constraint views; a value range is built as its constraint value and read back.
// Values are never converted here: value notation becomes a parse tree whose context tags
// say which form was written.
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

void lex_or_throw(const char* text, size_t n, TokenList& toks, bool escapes) {
    if (n > kAsn1ParseMaxText) throw_parse_error("text too long");
    tokenize(text, n, toks, escapes);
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

// Lexes one stand-alone text and runs `read` over it; `what` names the item in the error
// about text left after it.
template <class Read>
auto parse_text(const DataUnit& module, const char* text, bool escapes, const char* what,
                Read read) {
    if (!text) throw_parse_error("no text");
    size_t n = std::strlen(text);
    TokenList list;
    lex_or_throw(text, n, list, escapes);
    const std::vector<Token>& toks = list.toks;
    std::string mod = to_string(module);
    // The module's default tagging matters only for tags without a tagging keyword.
    Asn1Tagging tg = EXPLICIT_TAGGING;
    for (const Token& t : toks)
        if (t.is("[")) {
            tg = module_tagging(mod);
            break;
        }
    Parser ps(text, n, toks, mod, tg, escapes);
    try {
        auto r = read(ps);
        if (!ps.eof()) ps.fail(std::string("unexpected text after the ") + what);
        return r;
    } catch (ParseFail& f) {
        throw_parse_error(ps.locate(f.tok, f.message));
    }
}

Asn1Type parse_type_text(const DataUnit& module, const char* text, unsigned long) {
    return parse_text(module, text, false, "type", [](Parser& ps) { return ps.type(); });
}

Asn1Value parse_value_text(const DataUnit& module, const char* text, unsigned long flags) {
    // The caller wraps the value with the flags.
    return parse_text(module, text, (flags & FMT_ESCAPED) != 0, "value",
                      [](Parser& ps) { return ps.value(Parser::NAMED); });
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
