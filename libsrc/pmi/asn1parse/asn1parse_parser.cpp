// The recursive-descent reader of type and value notation: types are built through the
// type views, constraints through the subtype classes, and values as parse trees.
#include <cstdio>
#include <string>
#include <vector>

#include "asn1parse_internal.h"
#include "pmi/Asn1Views.h"
#include "pmi/GenInt.h"

namespace asn1parse {

// An empty string maps to a default-constructed DataUnit instead of a zero length with a pointer.
// The const_cast only satisfies the constructor's parameter type.
DataUnit du(const std::string& s) {
    if (s.empty()) return DataUnit();
    return DataUnit(s.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())));
}

// A null reason gives an empty string. Trailing newlines and spaces are stripped so that the text
// can be set inside a larger message.
std::string reason_of(ExceptionType* e) {
    std::string r = e->reason() ? e->reason() : "";
    while (!r.empty() && (r.back() == '\n' || r.back() == ' ')) r.pop_back();
    return r;
}

// Components are added in the order of items, and an empty vector leaves a constructed value with
// no components. constraint() nests calls to this to build the encoding of a value range.
Asn1Value construct(const Asn1Tag& tag, const std::vector<Asn1Value>& items) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (const Asn1Value& i : items) v.add_component(i);
    return v;
}

namespace {

Asn1Value boolean(bool b) {
    Asn1Value v;
    v.encode_boolean(TAG_BOOL, b ? 1 : 0);
    return v;
}

// Returns the canonical spelling of a built-in type name, or null when n is not one. The two
// synonyms are folded here, so T61String and TeletexString give the same type. The result points
// to static storage and outlives n.
const char* predefined_name(const std::string& n) {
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

}  // namespace

// A TK_BAD token carries its own error message as its text, and that message replaces the
// caller's, since what the parser expected there says less than why the token could not be read.
std::string Parser::locate(size_t k, const std::string& message) const {
    const Token& tk = at(k);
    if (tk.kind == TK_BAD) return locate_text(k, std::string(tk.text()));
    return locate_text(k, message);
}

std::string Parser::locate_text(size_t k, const std::string& message) const {
    const Token& tk = at(k);
    std::string ex;
    for (size_t i = tk.pos; i < len_ && ex.size() < 40; ++i) {
        char c = text_[i];
        if (c == '\n' || c == '\r') break;
        // Tabs become spaces and other characters outside printable ASCII become question marks,
        // so the message stays on one line of plain text.
        ex.push_back(c == '\t' ? ' ' : (c >= 0x20 && c < 0x7f ? c : '?'));
    }
    char head[64];
    std::snprintf(head, sizeof head, "line %u near ", tk.line);
    return std::string(head) + (tk.kind == TK_EOF ? "end of text" : "\"" + ex + "\"") + ": " +
           message;
}

// Reads a base type and then any number of parenthesised constraints. Each one wraps the result so
// far: in INTEGER (0..10) (5), the parent of the second subtype is INTEGER (0..10), not INTEGER.
// The Depth object lives for the whole call and so spans all nested recursion.
Asn1Type Parser::type() {
    Depth d(*this);
    size_t start = p;
    Asn1Type t = base_type();
    while (is("(")) {
        std::vector<Asn1SubTypeSpec> cs = constraint_list();
        t = subtype(t, cs, start);
    }
    return t;
}

// Replaces a with an array of exactly v.size() elements and copies in order. The array classes are
// sized at construction, so the parser collects into vectors first and converts once the count is
// known.
template <class A, class T>
void Parser::fill(A& a, const std::vector<T>& v) {
    a = A(v.size());
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
}

// The alternatives in cs form one constraint on parent. Construction runs inside model(), which is
// given the fallback message and the token index to report against.
Asn1Type Parser::subtype(const Asn1Type& parent, const std::vector<Asn1SubTypeSpec>& cs,
                         size_t tok) {
    return model(
        [&] {
            Asn1SubTypeSpecArray a;
            fill(a, cs);
            return Asn1Type(Asn1TypeSubType(parent, a));
        },
        "bad constraint", tok);
}

// Reads a type without the constraints that follow it, which are left to type(). The exception is
// SEQUENCE or SET, where constraints may stand before OF. On return p is just past what was read.
Asn1Type Parser::base_type() {
    const Token& tk = cur();
    size_t start = p;
    if (is("[")) return tagged_type();
    if (tk.kind == TK_LOWER) {
        // A lowercase identifier can begin a type only as the selection form "alternative <
        // ChoiceType", so the next token decides.
        if (peek().is("<")) {
            std::string name(tk.text());
            p += 2;
            Asn1Type inner = type();
            return model([&] { return Asn1Type(Asn1TypeSelection(du(name), inner)); },
                         "bad selection type", start);
        }
        expected("a type");
    }
    if (tk.kind != TK_UPPER) expected("a type");
    // A type reference gets its module in one of three ways. In M.T it is M; a bare built-in name
    // such as IA5String gets an empty module; any other bare name gets the current module. The
    // qualified form is tested first, so M.IA5String stays a reference into M and is not treated
    // as the built-in.
    if (!tk.reserved) {
        std::string mod, name(tk.text());
        ++p;
        if (is(".") && peek().kind == TK_UPPER && !peek().reserved) {
            mod = name;
            name = std::string(peek().text());
            p += 2;
        } else if (const char* pre = predefined_name(name)) {
            name = pre;
        } else {
            mod = module_;
        }
        return model([&] { return Asn1Type(Asn1TypeDefinedType(du(mod), du(name))); },
                     "bad type reference", start);
    }
    std::string_view w = tk.text();
    if (w == "BOOLEAN") return simple(AK_BOOLEAN);
    if (w == "NULL") return simple(AK_NULL);
    if (w == "REAL") return simple(AK_REAL);
    if (w == "OCTET") {
        ++p;
        // STRING is checked but not consumed, because simple() advances past the current token.
        // The same holds for IDENTIFIER below.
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
        // Unlike simple(), named_numbers() starts at the token after the keywords, so STRING has
        // to be consumed here.
        expect("STRING");
        return named_numbers(AK_BIT_STRING);
    }
    if (w == "SEQUENCE" || w == "SET") {
        bool seq = w == "SEQUENCE";
        ++p;
        if (is("{")) return element_list(seq ? AK_SEQUENCE : AK_SET, start);
        Asn1Kind of = seq ? AK_SEQUENCE_OF : AK_SET_OF;
        // SEQUENCE SIZE (...) OF T and SEQUENCE (...) OF T: the constraints between the
        // keyword and OF constrain the list, each one a subtype of the one before.
        std::vector<std::vector<Asn1SubTypeSpec>> layers;
        for (;;) {
            size_t at = p;
            if (accept("SIZE")) {
                if (!is("(")) expected("\"(\"");
                std::vector<Asn1SubTypeSpec> cs = constraint_list();
                // Wrapped as a single size constraint, so SEQUENCE SIZE (1..5) OF T yields the
                // same layer as SEQUENCE (SIZE (1..5)) OF T.
                layers.push_back({size_constraint(ASTK_SIZE, cs, at)});
            } else if (is("(")) {
                layers.push_back(constraint_list());
            } else {
                break;
            }
        }
        expect("OF");
        // Constraints written after the element type are taken by this call and bind to the
        // element: in SEQUENCE OF INTEGER (0..5) the range limits each integer, not the list.
        Asn1Type elem = type();
        Asn1Type t = model([&] { return Asn1Type(Asn1TypeE(of, elem)); },
                           "bad SEQUENCE OF or SET OF", start);
        // The layers can be applied only now, because the list type they constrain does not exist
        // until its element type has been read.
        for (const std::vector<Asn1SubTypeSpec>& l : layers) t = subtype(t, l, start);
        return t;
    }
    if (w == "CHOICE") {
        ++p;
        expect("{");
        std::vector<Asn1ChoiceElement> alts;
        if (!is("}")) {
            do {
                // continue in a do-while jumps to the accept(",") test, so the marker takes part
                // in the comma-separated list but adds no alternative.
                if (accept("...")) continue;  // extension marker
                std::string name;
                // An identifier followed by "<" is the start of a selection type, not the name of
                // the alternative. An alternative without a name keeps an empty one.
                if (cur().kind == TK_LOWER && !peek().is("<")) {
                    name = std::string(cur().text());
                    ++p;
                }
                Asn1Type at = type();
                alts.emplace_back(du(name), at);
            } while (accept(","));
        }
        expect("}");
        return model(
            [&] {
                Asn1ChoiceElementArray a;
                fill(a, alts);
                return Asn1Type(Asn1TypeChoice(a));
            },
            "bad CHOICE", start);
    }
    if (w == "ANY") {
        ++p;
        // Stays empty for a plain ANY, which du() then turns into a default DataUnit.
        std::string by;
        if (accept("DEFINED")) {
            expect("BY");
            if (cur().kind != TK_LOWER) expected("an identifier");
            by = std::string(cur().text());
            ++p;
        }
        return model([&] { return Asn1Type(Asn1TypeAny(du(by))); }, "bad ANY", start);
    }
    // The function has no value to return here, so it relies on expected() not returning.
    expected("a type");
}

// Must be called with p on the last keyword of the type, which it consumes.
Asn1Type Parser::simple(Asn1Kind k) {
    ++p;
    return Asn1Type(k);
}

// Expects p just past the type keywords. The braced list is optional: plain INTEGER gives an empty
// array, and INTEGER {low(1), high(2)} gives two entries. Each number may be a literal or a value
// reference.
Asn1Type Parser::named_numbers(Asn1Kind kind) {
    size_t start = p;
    std::vector<Asn1NamedNumber> v;
    if (accept("{")) {
        do {
            if (accept("...")) continue;  // extension marker
            if (cur().kind != TK_LOWER) expected("an identifier");
            std::string name = std::string(cur().text());
            ++p;
            expect("(");
            Asn1Value num;
            if (cur().kind == TK_NUMBER) {
                num = number(std::string(cur().text()));
                ++p;
            } else {
                num = defined_value();
            }
            expect(")");
            v.emplace_back(du(name), Asn1ParsedValue(num));
        } while (accept(","));
        expect("}");
    }
    return model(
        [&] {
            Asn1NamedNumberArray nn;
            fill(nn, v);
            return Asn1Type(Asn1TypeNN(kind, nn));
        },
        "bad named numbers", start);
}

// Reads "[class number] IMPLICIT|EXPLICIT type". With no class keyword the tag is
// context-specific. The inner type is read by type(), so constraints after it belong to the inner
// type and not to the tagged one.
Asn1Type Parser::tagged_type() {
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
        // The sign is part of the number token, so its first character is enough to spot a
        // negative literal.
        if (cur().text()[0] == '-') fail("tag number must not be negative");
        num = number(std::string(cur().text()));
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
    // A written keyword wins. Without one, a literal CHOICE or ANY is explicit and everything else
    // takes the module default in tagging_. Only the token was looked at, so a reference name
    // takes the default whatever it refers to.
    if (explicit_kw == 0)
        tg = IMPLICIT_TAGGING;
    else if (explicit_kw == 1 || choice_or_any)
        tg = EXPLICIT_TAGGING;
    else
        tg = tagging_;
    return model([&] { return Asn1Type(Asn1TypeTagged(cls, Asn1ParsedValue(num), tg, inner)); },
                 "bad tagged type", start);
}

// Shared by SEQUENCE and SET. The caller passes start so that errors point to the keyword, which
// lies before the brace where this begins.
Asn1Type Parser::element_list(Asn1Kind kind, size_t start) {
    expect("{");
    std::vector<Asn1Element> elems;
    if (!is("}")) {
        do {
            if (accept("...")) continue;  // extension marker
            std::string name;
            bool optional = false, comps_of = false;
            Asn1Value dflt;
            // COMPONENTS OF T has no name of its own and takes neither OPTIONAL nor DEFAULT; the
            // flag tells the element apart from an unnamed one.
            if (is("COMPONENTS") && peek().is("OF")) {
                p += 2;
                comps_of = true;
            } else if (cur().kind == TK_LOWER && !peek().is("<")) {
                name = std::string(cur().text());
                ++p;
            }
            Asn1Type et = type();
            if (!comps_of) {
                if (accept("OPTIONAL")) {
                    optional = true;
                } else if (accept("DEFAULT")) {
                    dflt = value(NAMED);  // a DEFAULT ends at "," or "}"
                }
            }
            // An unset dflt means that no DEFAULT was written, and is passed on as an empty parsed
            // value.
            elems.emplace_back(du(name), et, optional,
                               dflt ? Asn1ParsedValue(dflt) : Asn1ParsedValue(), comps_of);
        } while (accept(","));
    }
    expect("}");
    return model(
        [&] {
            Asn1ElementArray a;
            fill(a, elems);
            return Asn1Type(Asn1TypeEL(kind, a));
        },
        "bad SEQUENCE or SET", start);
}

// Builds every constraint that holds a nested constraint list, not only SIZE: k also selects FROM
// and WITH COMPONENT.
Asn1SubTypeSpec Parser::size_constraint(Asn1SubTypeKind k, const std::vector<Asn1SubTypeSpec>& cs,
                                        size_t tok) {
    return model(
        [&] {
            Asn1SubTypeSpecArray a;
            fill(a, cs);
            return Asn1SubTypeSpec(Asn1SubTypeSize(k, a));
        },
        "bad constraint", tok);
}

// Reads one parenthesised constraint and returns its alternatives, so (1 | 3..5) gives two
// entries. At least one constraint is required, so the result is never empty.
std::vector<Asn1SubTypeSpec> Parser::constraint_list() {
    Depth d(*this);
    expect("(");
    std::vector<Asn1SubTypeSpec> out;
    do {
        out.push_back(constraint());
    } while (accept("|"));
    // An extension marker; the additions after it are accepted like the root.
    if (is(",") && peek().is("...")) {
        // The marker itself is not recorded: (0..7, ...) returns one entry, and (0..7, ..., 9)
        // returns two, the same as (0..7 | 9).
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

// Tries the keyword forms first; anything else is a single value or a range, told apart by whether
// ".." follows the first value.
Asn1SubTypeSpec Parser::constraint() {
    size_t start = p;
    if (accept("SIZE")) return size_constraint(ASTK_SIZE, constraint_list(), start);
    if (accept("FROM")) return size_constraint(ASTK_FROM, constraint_list(), start);
    if (is("WITH") && peek().is("COMPONENT")) {
        p += 2;
        return size_constraint(ASTK_WITH_COMPONENT, constraint_list(), start);
    }
    if (is("WITH") && peek().is("COMPONENTS")) {
        p += 2;
        return inner_multiple();
    }
    if (accept("INCLUDES")) {
        Asn1Type t = type();
        return model([&] { return Asn1SubTypeSpec(Asn1SubTypeContained(t)); }, "bad constraint",
                     start);
    }
    // Bounds are read with names ("a 1" is the named value that "a(1)" also writes), as
    // the printer writes them.
    Asn1Value lower;
    // MIN leaves lower unset, which is how the code below recognises an unbounded end. MAX does
    // the same for upper.
    if (!accept("MIN")) lower = value(NAMED);
    bool lower_open = false;
    // "<" is consumed only when ".." follows, so it counts as an open lower end solely within a
    // range. 0<..<10 sets both open flags and so excludes 0 and 10.
    if (is("<") && peek().is("..")) {
        lower_open = true;
        ++p;
    }
    if (!accept("..")) {
        // MIN has a meaning only as the end of a range and cannot stand alone as a single value.
        if (!lower) expected("\"..\"");
        return model([&] { return Asn1SubTypeSpec(Asn1SubTypeSingle(Asn1ParsedValue(lower))); },
                     "bad constraint", start);
    }
    bool upper_open = accept("<");
    Asn1Value upper;
    if (!accept("MAX")) upper = value(NAMED);
    // A value range is built as its constraint value [2] and read back.
    auto end = [&](const Asn1Value& v, bool open) {
        // Each end is a SEQUENCE of the endpoint and its open flag. A given value is wrapped in
        // context tag 0, while MIN or MAX becomes a null with context tag 1.
        Asn1Value e;
        if (v) {
            e = construct(TAG_CONT(0), {v});
        } else {
            e.encode_null(TAG_CONT(1));
        }
        return construct(TAG_SEQ, {e, boolean(open)});
    };
    // For 1..MAX this gives [2] { { [0] 1, FALSE }, { [1] NULL, FALSE } }. The order matters:
    // lower end first, then upper.
    Asn1Value cv = construct(TAG_CONT(2), {end(lower, lower_open), end(upper, upper_open)});
    return model([&] { return Asn1SubTypeSpec(cv); }, "bad value range", start);
}

// Reads the braces of WITH COMPONENTS, with p already past both keywords. A leading "..." marks
// the specification as partial and must be followed by a comma and at least one item.
Asn1SubTypeSpec Parser::inner_multiple() {
    size_t start = p;
    expect("{");
    bool partial = false;
    if (accept("...")) {
        partial = true;
        expect(",");
    }
    struct Item {
        std::string name;
        std::vector<Asn1SubTypeSpec> constraints;
        Asn1SubTypeInner::PresenceConstraint presence = Asn1SubTypeInner::PC_NONE;
    };
    std::vector<Item> items;
    do {
        Item item;
        // Name, constraint and presence are each optional, but an item needs one of them. This
        // flag records the first two, so the final branch rejects an item that is wholly empty,
        // including the one an empty pair of braces would give.
        bool any = false;
        if (cur().kind == TK_LOWER) {
            item.name = std::string(cur().text());
            ++p;
            any = true;
        }
        if (is("(")) {
            item.constraints = constraint_list();
            any = true;
        }
        if (accept("PRESENT"))
            item.presence = Asn1SubTypeInner::PC_PRESENT;
        else if (accept("ABSENT"))
            item.presence = Asn1SubTypeInner::PC_ABSENT;
        else if (accept("OPTIONAL"))
            item.presence = Asn1SubTypeInner::PC_OPTIONAL;
        else if (!any)
            expected("a component constraint");
        items.push_back(std::move(item));
    } while (accept(","));
    expect("}");
    return model(
        [&] {
            Asn1SubTypeInnerArray a(items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                a[i].name = du(items[i].name);
                fill(a[i].constraints, items[i].constraints);
                a[i].presence = items[i].presence;
            }
            return Asn1SubTypeSpec(Asn1SubTypeInnerMultiple(partial, a));
        },
        "bad WITH COMPONENTS", start);
}

// Goes through GenInt instead of a built-in integer, so the literal is not narrowed to a machine
// type here. Any minus sign is part of digits.
Asn1Value Parser::number(const std::string& digits) {
    GenInt n(digits.c_str());
    return asn1pv::number(n);
}

// Reads a value reference: a bare name belongs to the current module, and M.name, which is three
// tokens, to M. It needs expected() not to return, as there is no value to give back.
Asn1Value Parser::defined_value() {
    if (cur().kind == TK_LOWER) {
        std::string n(cur().text());
        ++p;
        return asn1pv::defined(du(module_), du(n));
    }
    if (cur().kind == TK_UPPER && !cur().reserved && peek().is(".") && at(p + 2).kind == TK_LOWER) {
        std::string m(cur().text()), n(at(p + 2).text());
        p += 3;
        return asn1pv::defined(du(m), du(n));
    }
    expected("a number or a value reference");
}

// Looks at one token and consumes nothing. value() uses it to decide whether the identifier it
// just read is a name with a value after it. Type keywords and "[" count because a typed value
// such as INTEGER : 5 starts with them.
bool Parser::starts_value(const Token& tk) const {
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
                if (tk.text() == w) return true;
            return false;
        }
        case TK_PUNCT:
            return tk.text() == "{" || tk.text() == "[";
        default:
            return false;
    }
}

// Judges by one token only. A lowercase identifier is never taken as the start of a type here,
// although base_type() accepts one in a selection type.
bool Parser::starts_type(const Token& tk) const {
    if (tk.is("[")) return true;
    if (tk.kind != TK_UPPER) return false;
    if (!tk.reserved) return true;
    static const char* const words[] = {"BOOLEAN", "INTEGER",  "BIT",        "OCTET",
                                        "NULL",    "SEQUENCE", "SET",        "CHOICE",
                                        "ANY",     "OBJECT",   "ENUMERATED", "REAL"};
    for (const char* w : words)
        if (tk.text() == w) return true;
    return false;
}

std::string Parser::unescape(const std::string& s) const {
    if (!escapes_) return s;
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A backslash that ends the string has nothing to escape and is kept as it is.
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
                    // Takes up to two more octal digits, three in all: \101 gives 1*64 + 0*8 + 1 =
                    // 65, the letter A. The mask keeps the low byte, so \777 (511) becomes 255.
                    for (int k = 0; k < 2 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7';
                         ++k)
                        v = v * 8 + (s[++i] - '0');
                    o.push_back(static_cast<char>(v & 0xff));
                } else {
                    o.push_back(e);  // \" \\ and any other character as itself
                }
        }
    }
    return o;
}

// Tells whether token k opens a new assignment, without consuming anything. It recognises "T ::=",
// "T MACRO" and "v T ::=" with a one-token type; OBJECT IDENTIFIER is two tokens, so its "::=" is
// looked for one place further on.
bool Parser::assignment_head(size_t k) const {
    const Token& t = at(k);
    if (t.kind == TK_UPPER && !t.reserved) return at(k + 1).is("::=") || at(k + 1).is("MACRO");
    return t.kind == TK_LOWER && starts_type(at(k + 1)) &&
           (at(k + 2).is("::=") || (at(k + 1).is("OBJECT") && at(k + 3).is("::=")));
}

// Parses one value by its first token. allow_named settles what an identifier followed by another
// value means, and is handed down to the values nested after "id :", after a name and after "Type
// :".
Asn1Value Parser::value(Naming allow_named) {
    Depth d(*this);
    Asn1Value r;
    const Token& tk = cur();
    switch (tk.kind) {
        case TK_NUMBER:
            r = number(std::string(tk.text()));
            ++p;
            return r;
        case TK_BSTRING:
            r = asn1pv::binary(std::string(tk.text()).c_str());
            ++p;
            return r;
        case TK_HSTRING:
            r = asn1pv::hex(std::string(tk.text()).c_str());
            ++p;
            return r;
        case TK_CSTRING: {
            std::string s = unescape(std::string(tk.text()));
            // A string followed by a colon and a label is a single value of three tokens. If no
            // label follows, the colon is left unread.
            if (peek().is(":") && (at(p + 2).kind == TK_LOWER ||
                                   (at(p + 2).kind == TK_UPPER && !at(p + 2).reserved))) {
                std::string label(at(p + 2).text());
                p += 3;
                r = asn1pv::gdmo(du(s), du(label));
                return r;
            }
            ++p;
            r = asn1pv::string(du(s));
            return r;
        }
        case TK_LOWER: {
            std::string id(tk.text());
            if (peek().is(":")) {
                p += 2;
                r = asn1pv::choice(du(id), value(allow_named));
                return r;
            }
            // The parenthesised form is unambiguous, so it is accepted under every naming mode;
            // this lets iso(1) appear in a list read as UNNAMED.
            if (peek().is("(")) {
                p += 2;
                Asn1Value inner;
                if (cur().kind == TK_NUMBER) {
                    inner = number(std::string(cur().text()));
                    ++p;
                } else {
                    inner = defined_value();
                }
                expect(")");
                r = asn1pv::named(du(id), inner);
                return r;
            }
            ++p;
            // With NAMED, "a 1" is the value 1 named a. With UNNAMED, it is the reference a, and 1
            // is left for the next call. In the remaining mode the value must be on the same line
            // and must not begin an assignment; otherwise a reference ending one assignment would
            // swallow the start of the next.
            if (allow_named != UNNAMED && starts_value(cur()) &&
                (allow_named == NAMED || (!cur().line_start && !assignment_head(p)))) {
                r = asn1pv::named(du(id), value(allow_named));
                return r;
            }
            r = asn1pv::defined(du(module_), du(id));
            return r;
        }
        case TK_UPPER:
            if (tk.reserved) {
                if (tk.text() == "TRUE" || tk.text() == "FALSE") {
                    r = asn1pv::boolean(tk.text() == "TRUE");
                    ++p;
                    return r;
                }
                if (tk.text() == "PLUS-INFINITY" || tk.text() == "MINUS-INFINITY") {
                    r = asn1pv::infinity(tk.text()[0] == 'M');
                    ++p;
                    return r;
                }
                // NULL before a colon is the type of a typed value, so it is left for the type
                // branch after the switch.
                if (tk.text() == "NULL" && !peek().is(":")) {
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
            if (tk.text() == "{") {
                r = braces();
                return r;
            }
            break;
        default:
            break;
    }
    // Cases that break out of the switch have not moved p, so the type is read from its first
    // token. What remains is a typed value, "Type : value".
    if (starts_type(tk)) {
        size_t start = p;
        Asn1Type t = type();
        expect(":");
        Asn1Value inner = value(allow_named);
        r = model([&] { return asn1pv::typed(t, inner); }, "bad typed value", start);
        return r;
    }
    expected("a value");
}

Asn1Value Parser::list(Asn1ParsedKind k, const std::vector<Asn1Value>& items) {
    Asn1ValueArray a(items.size());
    for (size_t i = 0; i < items.size(); ++i) a[i] = items[i];
    return asn1pv::list(k, a);
}

// The separators decide the kind. {} and {5} are structured, {a 1, b 2} is structured with two
// named values, and {iso 3} is an object identifier list of two items. Without a comma, {a 1} is
// also read as two items, not as one named value.
Asn1Value Parser::braces() {
    size_t open = p;
    expect("{");
    if (accept("}")) return list(PV_STRUCTURED, {});
    // A comma at this level makes the value a structured one.
    bool comma = brace_has_comma(open);
    std::vector<Asn1Value> items;
    if (comma) {
        do {
            items.push_back(value(NAMED));
        } while (accept(","));
        expect("}");
        return list(PV_STRUCTURED, items);
    }
    items.push_back(value(UNNAMED));
    if (accept("}")) return list(PV_STRUCTURED, items);
    while (!accept("}")) {
        // Reports the missing brace at the end of the text instead of letting value() complain
        // about a missing value.
        if (eof()) expected("\"}\"");
        items.push_back(value(UNNAMED));
    }
    return list(PV_OID_LIST, items);
}

// Whether the bracket at token k has a comma directly inside it. The first call marks all brackets
// in one pass over t_ and later calls only look up, so nested braces are not rescanned. The table
// is filled once, so it holds only while t_ stays unchanged.
bool Parser::brace_has_comma(size_t k) {
    if (comma_.empty()) {
        comma_.assign(t_.size(), 0);
        std::vector<size_t> open;
        for (size_t i = 0; i < t_.size(); ++i) {
            const Token& tk = t_[i];
            // All three bracket kinds are stacked, so a comma is credited to the innermost one. In
            // {a, {1 2}} only the outer brace is marked, and a comma inside parentheses does not
            // mark the brace around them.
            if (tk.is("{") || tk.is("(") || tk.is("[")) {
                open.push_back(i);
            } else if (tk.is("}") || tk.is(")") || tk.is("]")) {
                // A closer pops whatever is on top without comparing kinds, and one with nothing
                // open is ignored; mismatches are left for the parsing methods to report.
                if (!open.empty()) open.pop_back();
            } else if (tk.is(",") && !open.empty()) {
                comma_[open.back()] = 1;
            }
        }
    }
    return k < comma_.size() && comma_[k];
}

}  // namespace asn1parse
