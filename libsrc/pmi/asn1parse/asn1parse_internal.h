// Private parts of the notation parser shared by the single-text entry points and the
// module reader: the recursive-descent reader of type and value notation (its bodies in
// asn1parse_parser.cpp) and the small helpers both use.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "asn1lex.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Parser.h"
#include "pmi/Asn1SubType.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

namespace asn1parse {

// A parse failure inside the parser: the message and the token where it stopped.
struct ParseFail {
    std::string message;
    size_t tok;
};

// A view of the string's characters (valid while the string is).
DataUnit du(const std::string& s);
// The reason of an exception without its trailing line end.
std::string reason_of(ExceptionType* e);
// A constructed value of the given tag holding the items in order.
Asn1Value construct(const Asn1Tag& tag, const std::vector<Asn1Value>& items);

// Runs a call into the type model; its exceptions (other than ResourceLimX) become a parse
// failure with the given context.
template <class F>
inline auto model(F&& f, const char* what, size_t tok) -> decltype(f()) {
    try {
        return f();
    } catch (ExceptionType* e) {
        if (e->type() == ResourceLimXValue) throw;
        std::string m = std::string(what) + ": " + reason_of(e);
        delete e;
        throw ParseFail{m, tok};
    }
}

class Parser {
  public:
    Parser(const char* text, size_t length, const std::vector<Token>& toks,
           const std::string& module, Asn1Tagging tagging, bool escapes)
        : text_(text),
          len_(length),
          t_(toks),
          module_(module),
          tagging_(tagging),
          escapes_(escapes) {}

    size_t p = 0;
    const Token& cur() const { return t_[p]; }
    const Token& at(size_t k) const { return t_[std::min(k, t_.size() - 1)]; }
    const Token& peek(size_t k = 1) const { return at(p + k); }
    bool is(const char* s) const { return cur().is(s); }
    bool eof() const { return cur().kind == TK_EOF; }

    [[noreturn]] void fail(const std::string& m) const { throw ParseFail{m, p}; }
    [[noreturn]] void expected(const char* what) const { fail(std::string("expected ") + what); }
    void expect(const char* s) {
        if (!is(s)) expected((std::string("\"") + s + "\"").c_str());
        ++p;
    }
    bool accept(const char* s) {
        if (!is(s)) return false;
        ++p;
        return true;
    }

    void set_module(const std::string& m, Asn1Tagging t) {
        module_ = m;
        tagging_ = t;
    }
    const std::string& module() const { return module_; }

    // "line N near "...": message" for the token k. At a lexical fault its own message
    // is the reason.
    std::string locate(size_t k, const std::string& message) const;
    std::string locate_text(size_t k, const std::string& message) const;

    // ---- depth
    struct Depth {
        Parser& ps;
        explicit Depth(Parser& q) : ps(q) {
            if (++ps.depth_ > kAsn1ParseMaxDepth) {
                --ps.depth_;
                ps.fail("nesting too deep");
            }
        }
        ~Depth() { --ps.depth_; }
    };

    // ---- types (built through the views)

    Asn1Type type();
    template <class A, class T>
    static void fill(A& a, const std::vector<T>& v);
    Asn1Type subtype(const Asn1Type& parent, const std::vector<Asn1SubTypeSpec>& cs, size_t tok);
    Asn1Type base_type();
    Asn1Type simple(Asn1Kind k);
    Asn1Type named_numbers(Asn1Kind kind);
    Asn1Type tagged_type();
    Asn1Type element_list(Asn1Kind kind, size_t start);

    // ---- constraints: "(" alternatives ")"

    Asn1SubTypeSpec size_constraint(Asn1SubTypeKind k, const std::vector<Asn1SubTypeSpec>& cs,
                                    size_t tok);
    std::vector<Asn1SubTypeSpec> constraint_list();
    Asn1SubTypeSpec constraint();
    Asn1SubTypeSpec inner_multiple();

    // ---- values

    Asn1Value number(const std::string& digits);

    // valueref or Module.valueref as a defined symbol [3].
    Asn1Value defined_value();
    bool starts_value(const Token& tk) const;
    bool starts_type(const Token& tk) const;
    std::string unescape(const std::string& s) const;

    // Whether an identifier followed by a value is a named value [9] (else the identifier
    // is a value reference and the value ends there).
    enum Naming {
        UNNAMED,
        NAMED,
        NAMED_ON_LINE,  // only when the value follows on the same line and does not begin
                        // another assignment (a value assignment's own value)
    };

    // True when token k begins an assignment of a module: "Name ::=", "NAME MACRO" or
    // "name Name ::=".
    bool assignment_head(size_t k) const;

    // One value.
    Asn1Value value(Naming allow_named);
    Asn1Value list(Asn1ParsedKind k, const std::vector<Asn1Value>& items);

    // "{" ... "}": a structured value [11] when the items are separated by commas, or for
    // one item or none; a list [12] when two or more items are separated by blanks only.
    Asn1Value braces();

    // Whether the bracket at token k has a comma at its own level. Found for all brackets
    // in one pass, so that nested braces do not scan their contents again and again.
    bool brace_has_comma(size_t k);
    const char* text_;
    size_t len_;
    const std::vector<Token>& t_;
    std::string module_;
    Asn1Tagging tagging_;
    bool escapes_;
    unsigned depth_ = 0;
    std::vector<char> comma_;
};

// Reads the named file (at most kAsn1ParseMaxText bytes) and parses its modules.
bool parse_file(const char* file_name, void (*add)(const Asn1Module&, void*), void* arg,
                DataUnit& error);

}  // namespace asn1parse
