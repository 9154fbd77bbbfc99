// Private parts of the notation parser: the recursive-descent reader of type and value
// notation shared by the single-text entry points and the module reader.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "asn1lex.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Parser.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Views.h"
#include "pmi/GenInt.h"
#include "pmi/PMIException.h"

namespace asn1parse {

// A parse failure inside the parser: the message and the token where it stopped.
struct ParseFail {
    std::string message;
    size_t tok;
};

inline DataUnit du(const std::string& s) {
    if (s.empty()) return DataUnit();
    return DataUnit(s.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())));
}

inline std::string reason_of(ExceptionType* e) {
    std::string r = e->reason() ? e->reason() : "";
    while (!r.empty() && (r.back() == '\n' || r.back() == ' ')) r.pop_back();
    return r;
}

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

inline Asn1Value printable(const std::string& s) {
    Asn1Value v;
    v.encode_octets(TAG_PRINTSTR, du(s));
    return v;
}

inline Asn1Value boolean(bool b) {
    Asn1Value v;
    v.encode_boolean(TAG_BOOL, b ? 1 : 0);
    return v;
}

inline Asn1Value construct(const Asn1Tag& tag, const std::vector<Asn1Value>& items) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

inline const char* predefined_name(const std::string& n) {
    static const char* const names[] = {"NumericString",  "PrintableString", "TeletexString",
                                        "VideotexString", "VisibleString",   "IA5String",
                                        "GraphicString",  "GeneralString",   "GeneralizedTime",
                                        "UTCTime",        "EXTERNAL",        "ObjectDescriptor"};
    for (const char* p : names)
        if (n == p) return p;
    if (n == "T61String") return "TeletexString";
    if (n == "ISO646String") return "VisibleString";
    return nullptr;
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

    // "line N near "...": message" for the token k.
    std::string locate(size_t k, const std::string& message) const {
        const Token& tk = at(k);
        std::string ex;
        for (size_t i = tk.pos; i < len_ && ex.size() < 40; ++i) {
            char c = text_[i];
            if (c == '\n' || c == '\r') break;
            ex.push_back(c == '\t' ? ' ' : (c >= 0x20 && c < 0x7f ? c : '?'));
        }
        char head[64];
        std::snprintf(head, sizeof head, "line %u near ", tk.line);
        return std::string(head) + (tk.kind == TK_EOF ? "end of text" : "\"" + ex + "\"") + ": " +
               message;
    }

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

    // ---- types

    Asn1Type type() {
        Depth d(*this);
        size_t start = p;
        Asn1Type t = base_type();
        while (is("(")) {
            std::vector<Asn1Value> cs = constraint_list();
            Asn1Value parent =
                model([&] { return static_cast<Asn1Value>(t); }, "type has no type value", start);
            Asn1Value tv = construct(TAG_CONT(AK_SUBTYPE - 1), {parent, construct(TAG_SEQ, cs)});
            t = from_type_value(tv, start);
        }
        return t;
    }

    Asn1Type from_type_value(const Asn1Value& tv, size_t tok) {
        Asn1Type t = model([&] { return Asn1Type(tv); }, "type not supported", tok);
        if (!t) throw ParseFail{"type not supported", tok};
        return t;
    }

    Asn1Value type_value(const Asn1Type& t, size_t tok) {
        Asn1Value v = model([&] { return static_cast<Asn1Value>(t); }, "type not supported", tok);
        if (!v) throw ParseFail{"type not supported", tok};
        return v;
    }

    Asn1Type base_type() {
        const Token& tk = cur();
        size_t start = p;
        if (is("[")) return tagged_type();
        if (tk.kind == TK_LOWER) {
            if (peek().is("<")) {
                std::string name = tk.text;
                p += 2;
                Asn1Type inner = type();
                Asn1Value tv = construct(TAG_CONT(AK_SELECTION - 1),
                                         {printable(name), type_value(inner, start)});
                return from_type_value(tv, start);
            }
            expected("a type");
        }
        if (tk.kind != TK_UPPER) expected("a type");
        if (!tk.reserved) {
            std::string mod, name = tk.text;
            ++p;
            if (is(".") && peek().kind == TK_UPPER && !peek().reserved) {
                mod = name;
                name = peek().text;
                p += 2;
            } else if (const char* pre = predefined_name(name)) {
                name = pre;
            } else {
                mod = module_;
            }
            return model([&] { return Asn1Type(Asn1TypeDefinedType(du(mod), du(name))); },
                         "bad type reference", start);
        }
        const std::string& w = tk.text;
        if (w == "BOOLEAN") return simple(AK_BOOLEAN);
        if (w == "NULL") return simple(AK_NULL);
        if (w == "REAL") return simple(AK_REAL);
        if (w == "OCTET") {
            ++p;
            if (!is("STRING")) expected("STRING");
            return simple(AK_OCTET_STRING);
        }
        if (w == "OBJECT") {
            ++p;
            if (!is("IDENTIFIER")) expected("IDENTIFIER");
            return simple(AK_OBJECT_IDENTIFIER);
        }
        if (w == "INTEGER") {
            ++p;
            return named_numbers(AK_INTEGER);
        }
        if (w == "ENUMERATED") {
            ++p;
            return named_numbers(AK_ENUMERATED);
        }
        if (w == "BIT") {
            ++p;
            expect("STRING");
            return named_numbers(AK_BIT_STRING);
        }
        if (w == "SEQUENCE" || w == "SET") {
            bool seq = w == "SEQUENCE";
            ++p;
            if (is("{")) return element_list(seq ? AK_SEQUENCE : AK_SET, start);
            Asn1Kind of = seq ? AK_SEQUENCE_OF : AK_SET_OF;
            if (accept("SIZE")) {
                if (!is("(")) expected("\"(\"");
                std::vector<Asn1Value> cs = constraint_list();
                expect("OF");
                Asn1Type elem = type();
                Asn1Value e = construct(TAG_CONT(of - 1), {type_value(elem, start)});
                Asn1Value tv = construct(TAG_CONT(AK_SUBTYPE - 1),
                                         {e, construct(TAG_SEQ, {construct(TAG_CONT(3), cs)})});
                return from_type_value(tv, start);
            }
            expect("OF");
            Asn1Type elem = type();
            return from_type_value(construct(TAG_CONT(of - 1), {type_value(elem, start)}), start);
        }
        if (w == "CHOICE") {
            ++p;
            expect("{");
            std::vector<Asn1Value> alts;
            if (!is("}")) {
                do {
                    if (accept("...")) continue;  // extension marker
                    std::vector<Asn1Value> c;
                    if (cur().kind == TK_LOWER && !peek().is("<")) {
                        c.push_back(printable(cur().text));
                        ++p;
                    }
                    size_t at_type = p;
                    Asn1Type at = type();
                    c.push_back(type_value(at, at_type));
                    alts.push_back(construct(TAG_SEQ, c));
                } while (accept(","));
            }
            expect("}");
            return from_type_value(construct(TAG_CONT(AK_CHOICE - 1), alts), start);
        }
        if (w == "ANY") {
            ++p;
            std::vector<Asn1Value> c;
            if (accept("DEFINED")) {
                expect("BY");
                if (cur().kind != TK_LOWER) expected("an identifier");
                c.push_back(printable(cur().text));
                ++p;
            }
            return from_type_value(construct(TAG_CONT(AK_ANY - 1), c), start);
        }
        expected("a type");
    }

    Asn1Type simple(Asn1Kind k) {
        ++p;
        return Asn1Type(k);
    }

    Asn1Type named_numbers(Asn1Kind kind) {
        size_t start = p;
        Asn1NamedNumberArray nn;
        if (accept("{")) {
            std::vector<Asn1NamedNumber> v;
            do {
                if (accept("...")) continue;  // extension marker
                if (cur().kind != TK_LOWER) expected("an identifier");
                std::string name = cur().text;
                ++p;
                expect("(");
                Asn1Value num;
                if (cur().kind == TK_NUMBER) {
                    num = number(cur().text);
                    ++p;
                } else {
                    num = defined_value();
                }
                expect(")");
                v.emplace_back(du(name), Asn1ParsedValue(num));
            } while (accept(","));
            expect("}");
            nn = Asn1NamedNumberArray(v.size());
            for (size_t i = 0; i < v.size(); ++i) nn[i] = v[i];
        }
        return model([&] { return Asn1Type(Asn1TypeNN(kind, nn)); }, "bad named numbers", start);
    }

    Asn1Type tagged_type() {
        size_t start = p;
        expect("[");
        Asn1TagClass cls = CLASS_CONT;
        if (accept("UNIVERSAL"))
            cls = CLASS_UNIV;
        else if (accept("APPLICATION"))
            cls = CLASS_APPL;
        else if (accept("PRIVATE"))
            cls = CLASS_PRIV;
        Asn1Value num;
        if (cur().kind == TK_NUMBER) {
            if (cur().text[0] == '-') fail("tag number must not be negative");
            num = number(cur().text);
            ++p;
        } else {
            num = defined_value();
        }
        expect("]");
        int explicit_kw = -1;
        if (accept("IMPLICIT"))
            explicit_kw = 0;
        else if (accept("EXPLICIT"))
            explicit_kw = 1;
        // The inner type as written: a CHOICE or an ANY is always tagged explicitly.
        bool choice_or_any = is("CHOICE") || is("ANY");
        Asn1Type inner = type();
        Asn1Tagging tg;
        if (explicit_kw == 0)
            tg = IMPLICIT_TAGGING;
        else if (explicit_kw == 1 || choice_or_any)
            tg = EXPLICIT_TAGGING;
        else
            tg = tagging_;
        return model([&] { return Asn1Type(Asn1TypeTagged(cls, Asn1ParsedValue(num), tg, inner)); },
                     "bad tagged type", start);
    }

    Asn1Type element_list(Asn1Kind kind, size_t start) {
        expect("{");
        std::vector<Asn1Value> elems;
        if (!is("}")) {
            do {
                if (accept("...")) continue;  // extension marker
                std::vector<Asn1Value> c;
                bool optional = false, comps_of = false;
                Asn1Value dflt;
                size_t at_elem = p;
                if (is("COMPONENTS") && peek().is("OF")) {
                    p += 2;
                    comps_of = true;
                } else if (cur().kind == TK_LOWER && !peek().is("<")) {
                    c.push_back(printable(cur().text));
                    ++p;
                }
                Asn1Type et = type();
                c.push_back(type_value(et, at_elem));
                if (!comps_of) {
                    if (accept("OPTIONAL")) {
                        optional = true;
                    } else if (accept("DEFAULT")) {
                        dflt = value(false);
                    }
                }
                c.push_back(boolean(optional));
                c.push_back(boolean(comps_of));
                if (dflt) c.push_back(dflt);
                elems.push_back(construct(TAG_SEQ, c));
            } while (accept(","));
        }
        expect("}");
        return from_type_value(construct(TAG_CONT(kind - 1), elems), start);
    }

    // ---- constraints: "(" alternatives ")" as constraint values

    std::vector<Asn1Value> constraint_list() {
        Depth d(*this);
        expect("(");
        std::vector<Asn1Value> out;
        do {
            out.push_back(constraint());
        } while (accept("|"));
        // An extension marker; the additions after it are accepted like the root.
        if (is(",") && peek().is("...")) {
            p += 2;
            if (accept(",")) {
                do {
                    out.push_back(constraint());
                } while (accept("|"));
            }
        }
        expect(")");
        return out;
    }

    Asn1Value constraint() {
        size_t start = p;
        if (accept("SIZE")) return construct(TAG_CONT(3), constraint_list());
        if (accept("FROM")) return construct(TAG_CONT(4), constraint_list());
        if (is("WITH") && peek().is("COMPONENT")) {
            p += 2;
            return construct(TAG_CONT(5), constraint_list());
        }
        if (is("WITH") && peek().is("COMPONENTS")) {
            p += 2;
            return inner_multiple();
        }
        if (accept("INCLUDES")) {
            Asn1Type t = type();
            return construct(TAG_CONT(1), {type_value(t, start)});
        }
        Asn1Value lower;
        if (!accept("MIN")) lower = value(false);
        bool lower_open = false;
        if (is("<") && peek().is("..")) {
            lower_open = true;
            ++p;
        }
        if (!accept("..")) {
            if (!lower) expected("\"..\"");
            return construct(TAG_CONT(0), {lower});
        }
        bool upper_open = accept("<");
        Asn1Value upper;
        if (!accept("MAX")) upper = value(false);
        auto end = [&](const Asn1Value& v, bool open) {
            Asn1Value e;
            if (v) {
                e = construct(TAG_CONT(0), {v});
            } else {
                e.encode_null(TAG_CONT(1));
            }
            return construct(TAG_SEQ, {e, boolean(open)});
        };
        return construct(TAG_CONT(2), {end(lower, lower_open), end(upper, upper_open)});
    }

    Asn1Value inner_multiple() {
        expect("{");
        bool partial = false;
        if (accept("...")) {
            partial = true;
            expect(",");
        }
        std::vector<Asn1Value> items;
        do {
            std::vector<Asn1Value> c;
            if (cur().kind == TK_LOWER) {
                c.push_back(printable(cur().text));
                ++p;
            }
            if (is("(")) c.push_back(construct(TAG_SEQ, constraint_list()));
            long presence = -1;
            if (accept("PRESENT"))
                presence = 0;
            else if (accept("ABSENT"))
                presence = 1;
            else if (accept("OPTIONAL"))
                presence = 2;
            if (c.empty() && presence < 0) expected("a component constraint");
            if (presence >= 0) {
                Asn1Value e;
                e.encode_enum(TAG_ENUM, presence);
                c.push_back(e);
            }
            items.push_back(construct(TAG_SEQ, c));
        } while (accept(","));
        expect("}");
        return construct(TAG_CONT(6), {boolean(partial), construct(TAG_SEQ, items)});
    }

    // ---- values

    Asn1Value number(const std::string& digits) {
        GenInt n(digits.c_str());
        return asn1pv::number(n);
    }

    // valueref or Module.valueref as a defined symbol [3].
    Asn1Value defined_value() {
        if (cur().kind == TK_LOWER) {
            std::string n = cur().text;
            ++p;
            return asn1pv::defined(du(module_), du(n));
        }
        if (cur().kind == TK_UPPER && !cur().reserved && peek().is(".") &&
            at(p + 2).kind == TK_LOWER) {
            std::string m = cur().text, n = at(p + 2).text;
            p += 3;
            return asn1pv::defined(du(m), du(n));
        }
        expected("a number or a value reference");
    }

    bool starts_value(const Token& tk) const {
        switch (tk.kind) {
            case TK_NUMBER:
            case TK_CSTRING:
            case TK_BSTRING:
            case TK_HSTRING:
            case TK_LOWER:
                return true;
            case TK_UPPER: {
                if (!tk.reserved) return true;
                static const char* const words[] = {
                    "TRUE",    "FALSE",   "NULL", "PLUS-INFINITY", "MINUS-INFINITY",
                    "BOOLEAN", "INTEGER", "BIT",  "OCTET",         "SEQUENCE",
                    "SET",     "CHOICE",  "ANY",  "OBJECT",        "ENUMERATED",
                    "REAL"};
                for (const char* w : words)
                    if (tk.text == w) return true;
                return false;
            }
            case TK_PUNCT:
                return tk.text == "{" || tk.text == "[";
            default:
                return false;
        }
    }

    bool starts_type(const Token& tk) const {
        if (tk.is("[")) return true;
        if (tk.kind != TK_UPPER) return false;
        if (!tk.reserved) return true;
        static const char* const words[] = {"BOOLEAN", "INTEGER",  "BIT",        "OCTET",
                                            "NULL",    "SEQUENCE", "SET",        "CHOICE",
                                            "ANY",     "OBJECT",   "ENUMERATED", "REAL"};
        for (const char* w : words)
            if (tk.text == w) return true;
        return false;
    }

    std::string unescape(const std::string& s) const {
        if (!escapes_) return s;
        std::string o;
        for (size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (c != '\\' || i + 1 >= s.size()) {
                o.push_back(c);
                continue;
            }
            char e = s[++i];
            switch (e) {
                case 'a':
                    o.push_back('\a');
                    break;
                case 'b':
                    o.push_back('\b');
                    break;
                case 't':
                    o.push_back('\t');
                    break;
                case 'n':
                    o.push_back('\n');
                    break;
                case 'v':
                    o.push_back('\v');
                    break;
                case 'f':
                    o.push_back('\f');
                    break;
                case 'r':
                    o.push_back('\r');
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        int v = e - '0';
                        for (int k = 0;
                             k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k)
                            v = v * 8 + (s[++i] - '0');
                        o.push_back(static_cast<char>(v & 0xff));
                    } else {
                        o.push_back(e);  // \" \\ and any other character as itself
                    }
            }
        }
        return o;
    }

    // One value. With allow_named, an identifier followed by a value is a named value [9].
    Asn1Value value(bool allow_named) {
        Depth d(*this);
        Asn1Value r;
        const Token& tk = cur();
        switch (tk.kind) {
            case TK_NUMBER:
                r = number(tk.text);
                ++p;
                return r;
            case TK_BSTRING:
                r = asn1pv::binary(tk.text.c_str());
                ++p;
                return r;
            case TK_HSTRING:
                r = asn1pv::hex(tk.text.c_str());
                ++p;
                return r;
            case TK_CSTRING: {
                std::string s = unescape(tk.text);
                if (peek().is(":") && (at(p + 2).kind == TK_LOWER ||
                                       (at(p + 2).kind == TK_UPPER && !at(p + 2).reserved))) {
                    std::string label = at(p + 2).text;
                    p += 3;
                    r = asn1pv::gdmo(du(s), du(label));
                    return r;
                }
                ++p;
                r = asn1pv::string(du(s));
                return r;
            }
            case TK_LOWER: {
                std::string id = tk.text;
                if (peek().is(":")) {
                    p += 2;
                    r = asn1pv::choice(du(id), value(allow_named));
                    return r;
                }
                if (peek().is("(")) {
                    p += 2;
                    Asn1Value inner;
                    if (cur().kind == TK_NUMBER) {
                        inner = number(cur().text);
                        ++p;
                    } else {
                        inner = defined_value();
                    }
                    expect(")");
                    r = asn1pv::named(du(id), inner);
                    return r;
                }
                ++p;
                if (allow_named && starts_value(cur())) {
                    r = asn1pv::named(du(id), value(allow_named));
                    return r;
                }
                r = asn1pv::defined(du(module_), du(id));
                return r;
            }
            case TK_UPPER:
                if (tk.reserved) {
                    if (tk.text == "TRUE" || tk.text == "FALSE") {
                        r = asn1pv::boolean(tk.text == "TRUE");
                        ++p;
                        return r;
                    }
                    if (tk.text == "PLUS-INFINITY" || tk.text == "MINUS-INFINITY") {
                        r = asn1pv::infinity(tk.text[0] == 'M');
                        ++p;
                        return r;
                    }
                    if (tk.text == "NULL" && !peek().is(":")) {
                        r = asn1pv::null();
                        ++p;
                        return r;
                    }
                } else if (peek().is(".") && at(p + 2).kind == TK_LOWER) {
                    r = defined_value();
                    return r;
                }
                break;
            case TK_PUNCT:
                if (tk.text == "{") {
                    r = braces();
                    return r;
                }
                break;
            default:
                break;
        }
        if (starts_type(tk)) {
            size_t start = p;
            Asn1Type t = type();
            expect(":");
            type_value(t, start);  // fails here, with the place, for a type without one
            Asn1Value inner = value(allow_named);
            r = model([&] { return asn1pv::typed(t, inner); }, "bad typed value", start);
            return r;
        }
        expected("a value");
    }

    Asn1Value list(Asn1ParsedKind k, const std::vector<Asn1Value>& items) {
        Asn1ValueArray a(items.size());
        for (size_t i = 0; i < items.size(); ++i) a[i] = items[i];
        return asn1pv::list(k, a);
    }

    // "{" ... "}": a structured value [11] when the items are separated by commas, or for
    // one item or none; a list [12] when two or more items are separated by blanks only.
    Asn1Value braces() {
        expect("{");
        if (accept("}")) return list(PV_STRUCTURED, {});
        // A comma at this level makes the value a structured one.
        bool comma = false;
        int level = 0;
        for (size_t k = p; at(k).kind != TK_EOF; ++k) {
            const Token& tk = at(k);
            if (tk.is("{") || tk.is("(") || tk.is("[")) {
                ++level;
            } else if (tk.is("}") || tk.is(")") || tk.is("]")) {
                if (level == 0) break;
                --level;
            } else if (level == 0 && tk.is(",")) {
                comma = true;
                break;
            }
        }
        std::vector<Asn1Value> items;
        if (comma) {
            do {
                items.push_back(value(true));
            } while (accept(","));
            expect("}");
            return list(PV_STRUCTURED, items);
        }
        items.push_back(value(false));
        if (accept("}")) return list(PV_STRUCTURED, items);
        while (!accept("}")) {
            if (eof()) expected("\"}\"");
            items.push_back(value(false));
        }
        return list(PV_OID_LIST, items);
    }

    const char* text_;
    size_t len_;
    const std::vector<Token>& t_;
    std::string module_;
    Asn1Tagging tagging_;
    bool escapes_;
    unsigned depth_ = 0;
};

// Reads the named file (at most kAsn1ParseMaxText bytes) and parses its modules.
bool parse_file(const char* file_name, void (*add)(const Asn1Module&, void*), void* arg,
                DataUnit& error);

}  // namespace asn1parse
