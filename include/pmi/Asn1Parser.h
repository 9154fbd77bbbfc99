// The ASN.1 notation parser: type notation, value notation and module definitions.
//
// The parser serves the notation entry points of the type model and the module store
// (Asn1Type(module, text, flags), Asn1Type::parse_value, Asn1Module::load_module) and the
// "load" command of the debug port. It installs itself when the library is loaded;
// asn1_parser_init() does the same again and may be called any number of times.
//
//   Asn1Type t(DataUnit("My-Module"), "SEQUENCE { a INTEGER, b BOOLEAN OPTIONAL }", 0);
//   Asn1Value v = t.parse_value(DataUnit("My-Module"), "{ a 5 }", 0);
//
// Every failure is an InvalidX whose reason starts with "Parse error" and names the line
// and a short excerpt of the text where parsing stopped. Input is bounded: at most
// kAsn1ParseMaxText bytes and kAsn1ParseMaxDepth nested levels.
#pragma once

#include <string>
#include <vector>

#include "pmi/Asn1Module.h"

constexpr unsigned long kAsn1ParseMaxText = 16UL * 1024 * 1024;
constexpr unsigned kAsn1ParseMaxDepth = 256;

// Installs the parser into the type model and the debug port's module loader.
void asn1_parser_init();

// What a piece of module text left out is. NotParsed and ModuleRefused are faults of the
// text; the others are notation the parser knows it leaves out, or a second definition.
enum class Asn1SkipKind {
    NotParsed,          // an assignment that does not parse, or one outside any module
    ModuleRefused,      // a module whose header, imports or end does not parse
    MacroInstance,      // an instance of a macro its module defines or imports (OPERATION)
    InformationObject,  // a class, an object, an object set or a field reference (CLASS.&id)
    LaterNotation,      // parameterised assignments and references, value sets, CONSTRAINED
                        // BY, EMBEDDED PDV, CHARACTER STRING, INSTANCE OF
    NameAgain,          // a name assigned a second time in its module: the first stays
    ModuleAgain,        // a second module of a name: the first stays
    OutsideModules,     // text between the modules that holds no assignment
};

// One assignment (or module) that a module text holds but the parser does not accept:
// where it starts, why it was left out and what it is. A notation the parser leaves out
// that names a macro, class or type its module neither defines nor imports (a misspelt
// SEQUENCE reads as a parameterised reference to "SEQENCE") is NotParsed.
struct Asn1ParseSkip {
    std::string module;  // its module; for text between the modules, the text's first word,
                         // and empty for an assignment there
    std::string name;    // empty for a whole module or text between the modules
    unsigned line = 0;
    std::string reason;
    Asn1SkipKind kind = Asn1SkipKind::NotParsed;
    unsigned long begin = 0, end = 0;  // the text left out: text[begin, end)
};

// Parses the module definitions of a text and hands each module, in text order, to `add`.
// An assignment that does not parse is left out of its module and recorded in `skipped`
// (when given), and so is a module whose header or end does not parse; the other modules
// and assignments are still handed over. False when anything was left out, with the
// reasons joined in `error`.
bool asn1_parse_modules(const char* text, unsigned long length,
                        void (*add)(const Asn1Module& m, void* arg), void* arg, std::string& error,
                        std::vector<Asn1ParseSkip>* skipped = nullptr);
