// The least GDMO reader of the loading tool.
#include "GdmoReader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <functional>

#include "MdrOid.h"
#include "pmi/Asn1ParsedValue.h"
#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Type.h"
#include "pmi/PMIException.h"

namespace {

// How much of a message, before the line it stops at, is kept (what it quotes may be long).
constexpr size_t kShownBound = 200;

// The unit the parser works on. Str holds the text without its delimiters, so a quoted ";" is
// never mistaken for punctuation, which is compared by kind as well as by text. A number such as 9
// is an Ident too, because a name may begin with a digit.
struct Tok {
    enum Kind { Ident, Str, Punct, End } kind;
    std::string text;
    int line = 0;  // where it begins, from 1
};

// The cast is needed because std::isalnum is undefined for a negative char, which an eight-bit
// character is where char is signed.
bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// Splits a text into tokens: identifiers (with hyphens and the dots of Module.Type),
// delimited texts, punctuation; comments ("--" to the next "--" or the end of the line)
// are dropped.
bool tokenize(const std::string& s, std::vector<Tok>& out, std::string& error) {
    size_t i = 0, n = s.size();
    // The line of a position: lines counted up to it once, as the scan moves on.
    size_t counted_to = 0;
    int line = 1;
    auto line_at = [&](size_t at) {
        // The count only moves forward, so positions must be asked for in ascending order.
        // Newlines inside comments and delimited texts are counted as well, because this walks
        // over the characters of the text and not over the tokens.
        for (; counted_to < at && counted_to < n; ++counted_to)
            if (s[counted_to] == '\n') ++line;
        return line;
    };
    while (i < n) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            i += 2;
            while (i < n && s[i] != '\n' && !(s[i] == '-' && i + 1 < n && s[i + 1] == '-')) ++i;
            // The loop stops at the closing "--", at a newline or at the end of the text. Only the
            // closing marks are stepped over here; a newline is left to the white-space branch.
            if (i < n && s[i] == '-') i += 2;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c))) {
            size_t b = i;
            while (i < n && ident_char(s[i]) && !(s[i] == '-' && i + 1 < n && s[i + 1] == '-')) ++i;
            // A trailing dot or hyphen is not part of the name.
            size_t e = i;
            while (e > b && (s[e - 1] == '.' || s[e - 1] == '-')) --e;
            out.push_back({Tok::Ident, s.substr(b, e - b), line_at(b)});
            // Goes back to the end of the trimmed name, so what was cut off is scanned again by
            // itself: "Foo." gives the name Foo, and the '.' is then refused as an unexpected
            // character.
            i = e;
            continue;
        }
        // strchr also finds the terminating NUL of its list, so a NUL octet would pass for
        // punctuation here. GdmoReader::read refuses texts that hold one before it calls this
        // function.
        if (std::strchr(";,{}():", c)) {
            out.push_back({Tok::Punct, std::string(1, c), line_at(i)});
            ++i;
            continue;
        }
        // The character that opens a text also closes it: "[" runs to the next "[", not to "]".
        // There is no escape, so a text cannot contain its own delimiter, but it may span lines.
        if (std::strchr("\"!#$%&*@^|~`'?/\\+=<>[]", c)) {
            // A delimited text: up to the next occurrence of its delimiter.
            size_t e = s.find(c, i + 1);
            if (e == std::string::npos) {
                error = "unterminated text at line " +
                        std::to_string(1 + std::count(s.begin(), s.begin() + static_cast<long>(i), '\n'));
                return false;
            }
            out.push_back({Tok::Str, s.substr(i + 1, e - i - 1), line_at(i)});
            i = e + 1;
            continue;
        }
        error = std::string("unexpected character '") + c + "' at line " +
                std::to_string(1 + std::count(s.begin(), s.begin() + static_cast<long>(i), '\n'));
        return false;
    }
    // The parser relies on this last token: peek and take stop at it instead of running off the
    // vector, and at_end tests for it. It also keeps the vector from being empty.
    out.push_back({Tok::End, "", line_at(n)});
    return true;
}

Asn1Value octets(const Asn1Tag& tag, const std::string& s) {
    Asn1Value v;
    v.encode_octets(tag, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return v;
}
Asn1Value printable(const std::string& s) {
    return octets(TAG_PRINTSTR, s);
}
// Empty values among the parts are left out, so callers can pass an optional value such as an
// absent registration without testing it. With no parts at all the result is a constructed value
// without components, which name_binding uses as a flag.
Asn1Value cons(const Asn1Tag& tag, const std::vector<Asn1Value>& parts) {
    Asn1Value v;
    v.start_construct(tag, 0);
    for (auto& p : parts)
        if (p) v.add_component(p);
    return v;
}
// Encodes one octet of eight flags, the first named bit being the highest: 0xc0 sets bits 0 and 1.
// Flags above 0xff would be lost in the cast.
Asn1Value bitstring(const Asn1Tag& tag, unsigned bits) {
    unsigned char o = static_cast<unsigned char>(bits);
    Asn1Value v;
    v.encode_bits(tag, &o, 8);
    return v;
}

struct Ref {
    std::string doc, label;
};

// The usual form of a (document, label) name in the loads: SEQUENCE { PrintableString document,
// [1] label }. Some clauses need the two parts directly under another tag and build them in place
// instead.
Asn1Value pair_of(const Ref& r) {
    return cons(TAG_SEQ, {printable(r.doc), octets(TAG_CONT(1), r.label)});
}
Asn1Value pair_list(int tag, const std::vector<Ref>& refs) {
    std::vector<Asn1Value> v;
    for (auto& r : refs) v.push_back(pair_of(r));
    return cons(TAG_CONT(tag), v);
}
// Module.Type (or Type alone) as (module, type).
Ref split_type(const std::string& s) {
    // Splits at the last dot, so "A.B.C" gives module "A.B" and type "C". A name without a dot
    // gets an empty module.
    size_t dot = s.rfind('.');
    if (dot == std::string::npos) return {"", s};
    return {s.substr(0, dot), s.substr(dot + 1)};
}

// A recursive-descent parser over one cursor, i_. A template method is entered with the label and
// the kind words already taken, gathers the clauses in whatever order they come, then emits one
// load whose components stand in a fixed order. A method that returns false has normally left the
// reason in err_, and run turns it into the caller's message.
class Parser {
  public:
    Parser(std::vector<Tok> toks, const GdmoReader& names, std::string doc, std::vector<GdmoLoad>& out,
           std::vector<std::string>& skipped)
        : t_(std::move(toks)), names_(names), doc_(std::move(doc)), out_(out), skipped_(skipped) {}

    // Reads templates until the End token. A MODULE header is passed over with its optional quoted
    // name and braces. END closes a module only before the end of the text or another MODULE;
    // anywhere else it is read as a template label.
    bool run(std::string& error) {
        while (!at_end()) {
            if (word("MODULE")) {
                if (peek().kind == Tok::Str) ++i_;
                if (is("{")) skip_braces();
                continue;
            }
            // The end of the document's MODULE.
            if (is_word("END") && (peek(1).kind == Tok::End || is_word("MODULE", 1))) {
                ++i_;
                continue;
            }
            if (peek().kind != Tok::Ident) return fail("a template label expected", error);
            tpl_line_ = peek().line;
            std::string label = take().text;
            // When a method failed without a reason of its own, the label at least tells which
            // template was being read.
            if (!template_body(label)) return fail(err_.empty() ? "cannot read " + label : err_, error);
        }
        return true;
    }

  private:
    // ---- tokens
    const Tok& peek(size_t k = 0) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
    // Returns a copy and does not move past the End token, so repeated calls at the end keep
    // returning End.
    Tok take() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }
    bool at_end() const { return peek().kind == Tok::End; }
    bool is(const char* p) const { return peek().kind == Tok::Punct && peek().text == p; }
    bool is_word(const char* w, size_t k = 0) const { return peek(k).kind == Tok::Ident && peek(k).text == w; }
    bool word(const char* w) {
        if (!is_word(w)) return false;
        ++i_;
        return true;
    }
    // All or nothing: the cursor moves only when the whole sequence matches. This lets the clause
    // loops try one alternative after another without having to put tokens back.
    bool words(std::initializer_list<const char*> ws) {
        size_t k = 0;
        for (const char* w : ws)
            if (!is_word(w, k++)) return false;
        i_ += ws.size();
        return true;
    }
    bool punct(const char* p) {
        if (!is(p)) return set_err(std::string("'") + p + "' expected before '" + peek().text + "'");
        ++i_;
        return true;
    }
    // The first error wins. A caller may therefore add a general message after a failed call
    // without hiding the more exact one set further down. It returns false so that it can stand in
    // a return statement.
    bool set_err(const std::string& e) {
        if (err_.empty()) err_ = e;
        return false;
    }
    bool fail(const std::string& e, std::string& error) {
        error = e;
        // Where the reading stopped, after what the message quotes (cut, so that the line
        // is not cut off with it where the message is shown).
        if (error.find(" at line ") == std::string::npos) {
            if (error.size() > kShownBound) error = error.substr(0, kShownBound) + "...";
            error += " at line " + std::to_string(peek().line);
        }
        return false;
    }
    // Must be entered on a "{": the first pass then raises the depth to 1, and the loop ends just
    // past the matching "}". Braces that are not closed end it at the End token.
    void skip_braces() {
        int depth = 0;
        do {
            if (is("{")) ++depth;
            if (is("}")) --depth;
            ++i_;
        } while (depth > 0 && !at_end());
    }
    // A reference: "document":label or label.
    bool ref(Ref& r) {
        // Three tokens are looked at before one is taken, because a quoted text begins a reference
        // only when a ":" and a label follow it. Otherwise the branch below reports it as an
        // error.
        if (peek().kind == Tok::Str && peek(1).kind == Tok::Punct && peek(1).text == ":" &&
            peek(2).kind == Tok::Ident) {
            r.doc = names_.canonical(take().text);
            ++i_;
            r.label = take().text;
            return true;
        }
        if (peek().kind != Tok::Ident) return set_err("a reference expected before '" + peek().text + "'");
        // A label without a document belongs to the document being read, under its canonical name.
        r.doc = doc_;
        r.label = take().text;
        return true;
    }
    bool text(std::string& s) {
        if (peek().kind != Tok::Str) return set_err("a delimited text expected");
        s = take().text;
        return true;
    }
    // The text of a value up to the ';' that ends its clause.
    bool value_text(std::string& s) {
        s.clear();
        int depth = 0;
        // A ";" or "," inside braces belongs to the value; only one at depth 0 ends it, and that
        // one is left for the caller to take.
        while (!at_end() && !(depth == 0 && (is(";") || is(",")))) {
            if (is("{")) ++depth;
            if (is("}")) --depth;
            if (!s.empty()) s += ' ';
            // The text is rebuilt from tokens, one blank between them and with comments gone: "{a
            // b(9) 3}" becomes "{ a b ( 9 ) 3 }". A delimited text gets double quotes whatever its
            // delimiter was.
            s += peek().kind == Tok::Str ? "\"" + peek().text + "\"" : peek().text;
            ++i_;
        }
        return !s.empty() || set_err("a value expected");
    }
    // Reads the value after REGISTERED AS and the ";" behind it. The template methods that accept
    // this clause stop right after it, so the cursor then stands where the next template, or the
    // surrounding clause, goes on.
    bool registration(Asn1Value& reg) {
        std::string s;
        if (!value_text(s)) return false;
        reg = gdmo_registration(s);
        if (!reg) return set_err("REGISTERED AS " + s + " does not read");
        return punct(";");
    }
    // Loads are filed in the order in which templates are completed. An inline template is
    // completed while the one around it is still being read, so its load comes before the load
    // that refers to it.
    void emit(const Oid& type, const Asn1Value& arg, const std::string& what) {
        out_.push_back({type, arg, what, tpl_line_});
    }

    // ---- templates
    bool template_body(const std::string& label) {
        if (words({"MANAGED", "OBJECT", "CLASS"})) return object_class(label);
        if (words({"NAME", "BINDING"})) return name_binding(label);
        // The two-word kind has to be tried before ATTRIBUTE alone, which would otherwise match
        // and leave GROUP to be refused as an unknown attribute clause.
        if (words({"ATTRIBUTE", "GROUP"})) return attribute_group(label);
        if (word("PACKAGE")) return package(label);
        if (word("PARAMETER")) return parameter(label);
        if (word("ATTRIBUTE")) return attribute(label);
        if (word("BEHAVIOUR")) return behaviour(label);
        if (word("ACTION")) return action(label);
        if (word("NOTIFICATION")) return notification(label);
        return set_err("unknown template kind after " + label + ": '" + peek().text + "'");
    }

    // A list of items up to ';' separated by ','.
    bool list(const std::function<bool()>& item) {
        // A clause with no items, just the ";", is accepted and leaves the caller's vector as it
        // was.
        if (is(";")) return punct(";");
        do {
            if (!item()) return false;
        } while (is(",") && (++i_, true));
        return punct(";");
    }

    // Reads a template defined inside another, whose kind was just read: its loads carry
    // the line where it begins, not the line of the template around it.
    template <class F>
    bool inline_template(F body) {
        // The outer line is put back whether or not the body succeeds, since the enclosing
        // template still has its own load to emit.
        const int outer = tpl_line_;
        // The kind word is the token just before the cursor, so this has to run before the body
        // takes anything.
        tpl_line_ = t_[i_ - 1].line;
        const bool ok = body();
        tpl_line_ = outer;
        return ok;
    }

    // BEHAVIOUR clause items: references and inline behaviours.
    bool behaviour_items(std::vector<Ref>& out) {
        return list([&] {
            Ref r;
            if (!ref(r)) return false;
            // A second BEHAVIOUR after the label means the definition stands right here. Its own
            // ";" is taken by behaviour() and the clause's by list(), so an inline item at the end
            // of a clause needs two: "b BEHAVIOUR DEFINED AS !x!;;".
            if (word("BEHAVIOUR") && !inline_template([&] { return behaviour(r.label); })) return false;
            out.push_back(r);
            return true;
        });
    }

    bool refs(std::vector<Ref>& out) {
        return list([&] {
            Ref r;
            if (!ref(r)) return false;
            out.push_back(r);
            return true;
        });
    }

    // Reads the clauses of a class until REGISTERED AS or a lone ";". A clause that appears twice
    // adds to the same list. Packages written inside the class are emitted as loads of their own,
    // and the class refers to them by name just as it does to packages defined elsewhere.
    bool object_class(const std::string& label) {
        std::vector<Asn1Value> derived, manda, cond;
        Asn1Value reg;
        for (;;) {
            if (words({"DERIVED", "FROM"})) {
                if (!list([&] {
                        Ref r;
                        if (!ref(r)) return false;
                        derived.push_back(pair_of(r));
                        return true;
                    }))
                    return false;
            } else if (words({"CHARACTERIZED", "BY"})) {
                if (!list([&] {
                        Ref r;
                        if (!ref(r)) return false;
                        if (word("PACKAGE") && !inline_template([&] { return package(r.label, true); })) return false;
                        manda.push_back(pair_of(r));
                        return true;
                    }))
                    return false;
            } else if (words({"CONDITIONAL", "PACKAGES"})) {
                if (!list([&] {
                        Ref r;
                        if (!ref(r)) return false;
                        if (word("PACKAGE") && !inline_template([&] { return package(r.label, true); })) return false;
                        std::string cond_text;
                        // An inline package stops in front of PRESENT without taking it, so the
                        // condition is read here for inline and referenced packages alike. If the
                        // words are there but the text is not, the message set by text() is kept.
                        if (!words({"PRESENT", "IF"}) || !text(cond_text)) return set_err("PRESENT IF expected");
                        cond.push_back(cons(TAG_SEQ, {printable(r.doc), octets(TAG_CONT(1), r.label),
                                                      octets(TAG_CONT(2), cond_text)}));
                        return true;
                    }))
                    return false;
            } else if (words({"REGISTERED", "AS"})) {
                if (!registration(reg)) return false;
                break;
            } else if (is(";")) {
                ++i_;
                break;
            } else {
                return set_err("class " + label + ": unexpected '" + peek().text + "'");
            }
        }
        // The registration already carries tag [2], given by gdmo_registration, and cons drops it
        // when the class has none. The lists are left out altogether when empty, rather than sent
        // as empty constructs.
        std::vector<Asn1Value> parts{printable(doc_), octets(TAG_CONT(1), label), reg};
        if (!derived.empty()) parts.push_back(cons(TAG_CONT(3), derived));
        if (!manda.empty()) parts.push_back(cons(TAG_CONT(4), manda));
        if (!cond.empty()) parts.push_back(cons(TAG_CONT(5), cond));
        emit(MDROid::OID_Mdr_setObjectClass, cons(TAG_SEQ, parts), "MANAGED OBJECT CLASS " + label);
        return true;
    }

    // A package template; `in_class` for one written inside a class's CHARACTERIZED BY or
    // CONDITIONAL PACKAGES, which ends where the class's clause goes on.
    bool package(const std::string& label, bool in_class = false) {
        std::vector<Ref> behav;
        std::vector<Asn1Value> attrs, actions, notifs;
        Asn1Value reg;
        for (;;) {
            if (word("BEHAVIOUR")) {
                if (!behaviour_items(behav)) return false;
            } else if (words({"ATTRIBUTE", "GROUPS"})) {
                while (!at_end() && !is(";")) ++i_;
                // Attribute groups of a package are read over without a load. If the text ends
                // before a ";", this call reports it.
                if (!punct(";")) return false;
            } else if (word("ATTRIBUTES")) {
                if (!list([&] { return attribute_entry(attrs); })) return false;
            } else if (word("ACTIONS")) {
                if (!list([&] { return action_entry(actions, false); })) return false;
            } else if (word("NOTIFICATIONS")) {
                if (!list([&] { return action_entry(notifs, true); })) return false;
            } else if (words({"REGISTERED", "AS"})) {
                if (!registration(reg)) return false;
                break;
            } else if (in_class && is_word("PRESENT")) {
                break;  // the condition of a conditional package follows
            } else if (is(";")) {
                // The ';' of the class's clause when the class goes on with a clause of its
                // own (an inline package whose last clause ends in an inline behaviour).
                if (in_class && (is_word("CONDITIONAL", 1) || is_word("REGISTERED", 1) ||
                                 is_word("CHARACTERIZED", 1) || is_word("DERIVED", 1) ||
                                 is_word("ALLOMORPHIC", 1)))
                    break;
                // The ";" is taken here, whereas the break above leaves it in place for the list()
                // of the class, which needs it to end its own clause.
                ++i_;  // the end of a package without registration
                break;
            } else {
                return set_err("package " + label + ": unexpected '" + peek().text + "'");
            }
        }
        // The tags follow the kind of clause and not the order of reading: [3] behaviours, [4]
        // attributes, [6] actions, [7] notifications. No [5] is written.
        std::vector<Asn1Value> parts{printable(doc_), octets(TAG_CONT(1), label)};
        if (reg) parts.push_back(reg);
        if (!behav.empty()) parts.push_back(pair_list(3, behav));
        if (!attrs.empty()) parts.push_back(cons(TAG_CONT(4), attrs));
        if (!actions.empty()) parts.push_back(cons(TAG_CONT(6), actions));
        if (!notifs.empty()) parts.push_back(cons(TAG_CONT(7), notifs));
        emit(MDROid::OID_Mdr_setPackage, cons(TAG_SEQ, parts), "PACKAGE " + label);
        return true;
    }

    // Reads one item of an ATTRIBUTES clause: the attribute, then property words and parameter
    // names in any order. It stops at the first token that is neither an identifier nor a
    // delimited text, normally the "," or ";" that list() looks for.
    bool attribute_entry(std::vector<Asn1Value>& attrs) {
        Ref r;
        if (!ref(r)) return false;
        bool replace_default = false;
        Asn1Value dflt, init, permitted, required;
        unsigned bits = 0;
        std::vector<Ref> params;
        auto value_ref = [&](int tag, Asn1Value& out) {
            if (words({"DERIVATION", "RULE"})) {
                // A derivation rule is not loaded.
                Ref rule;
                // The rule's name is read so that the cursor moves on, but out stays empty. The
                // entry then goes out without that default or initial value.
                return ref(rule);
            }
            if (peek().kind != Tok::Ident) return set_err("a value reference expected");
            Ref v = split_type(take().text);
            out = cons(TAG_CONT(tag), {cons(TAG_SEQ, {printable(v.doc), printable(v.label)})});
            return true;
        };
        for (;;) {
            if (word("REPLACE-WITH-DEFAULT")) {
                replace_default = true;
            } else if (words({"DEFAULT", "VALUE"})) {
                if (!value_ref(3, dflt)) return false;
            } else if (words({"INITIAL", "VALUE"})) {
                if (!value_ref(4, init)) return false;
            } else if (words({"PERMITTED", "VALUES"}) || words({"REQUIRED", "VALUES"})) {
                // words() has just moved the cursor by two, so the first word of the pair is two
                // tokens back. It decides between tag [5] for permitted and [6] for required
                // values.
                bool perm = t_[i_ - 2].text == "PERMITTED";
                if (peek().kind != Tok::Ident) return set_err("a type reference expected");
                Ref ty = split_type(take().text);
                (perm ? permitted : required) =
                    cons(TAG_CONT(perm ? 5 : 6), {printable(ty.doc), printable(ty.label)});
            } else if (word("GET-REPLACE")) {
                // One bit per operation: get 0x80, replace 0x40, add 0x20, remove 0x10. The
                // combined words set two at once, so GET-REPLACE ADD-REMOVE gives 0xc0 | 0x30 =
                // 0xf0.
                bits |= 0xc0;
            } else if (word("ADD-REMOVE")) {
                bits |= 0x30;
            } else if (word("GET")) {
                bits |= 0x80;
            } else if (word("REPLACE")) {
                bits |= 0x40;
            } else if (word("ADD")) {
                bits |= 0x20;
            } else if (word("REMOVE")) {
                bits |= 0x10;
            } else if (peek().kind == Tok::Ident || peek().kind == Tok::Str) {
                // An identifier that is no property word names a parameter. This branch must stay
                // behind the others, or it would take GET or DEFAULT for a parameter name.
                Ref p;
                if (!ref(p)) return false;
                params.push_back(p);
            } else {
                break;
            }
        }
        std::vector<Asn1Value> e{printable(r.doc), octets(TAG_CONT(1), r.label)};
        if (replace_default) {
            Asn1Value b;
            b.encode_boolean(TAG_CONT(2), 1);
            e.push_back(b);
        }
        // Sent in the order of their tags [3] to [6], whatever order the source has them in.
        // Values that were not given are skipped.
        for (Asn1Value* v : {&dflt, &init, &permitted, &required})
            if (*v) e.push_back(*v);
        if (bits) e.push_back(bitstring(TAG_CONT(7), bits));
        if (!params.empty()) {
            std::vector<Asn1Value> names;
            for (auto& p : params) {
                // The parameters of an attribute lie flat in a single SET, document and [1] label
                // by turns, not as a list of pairs. Two parameters make four components, so the
                // order of pushing ties each label to its document.
                names.push_back(printable(p.doc));
                names.push_back(octets(TAG_CONT(1), p.label));
            }
            e.push_back(cons(TAG_CONT(8), {cons(TAG_SET, names)}));
        }
        attrs.push_back(cons(TAG_SEQ, e));
        return true;
    }

    // Serves the ACTIONS and the NOTIFICATIONS clause, which differ only in how a parameter is
    // wrapped: a SET for a notification, the usual SEQUENCE pair for an action. Parameters follow
    // the name without commas, as a comma begins the next item of the list.
    bool action_entry(std::vector<Asn1Value>& out, bool notification) {
        Ref r;
        if (!ref(r)) return false;
        std::vector<Asn1Value> params;
        while (peek().kind == Tok::Ident || peek().kind == Tok::Str) {
            Ref p;
            if (!ref(p)) return false;
            params.push_back(notification ? cons(TAG_SET, {printable(p.doc), octets(TAG_CONT(1), p.label)})
                                          : pair_of(p));
        }
        std::vector<Asn1Value> e{pair_of(r)};
        if (!params.empty()) e.push_back(cons(TAG_SET, params));
        out.push_back(cons(TAG_SEQ, e));
        return true;
    }

    bool parameter(const std::string& label) {
        Asn1Value context, syntax, reg;
        std::vector<Ref> behav;
        for (;;) {
            if (word("CONTEXT")) {
                static const char* const kinds[] = {"ACTION-INFO", "ACTION-REPLY", "EVENT-INFO",
                                                    "EVENT-REPLY", "SPECIFIC-ERROR"};
                bool done = false;
                for (int k = 0; k < 5 && !done; ++k)
                    if (word(kinds[k])) {
                        // The contexts are numbered from 1 in the order of the table: ACTION-INFO
                        // is 1 and SPECIFIC-ERROR is 5. Reordering kinds would change what is
                        // sent.
                        context.encode_enum(TAG_ENUM, k + 1);
                        done = true;
                    }
                if (!done) {
                    if (peek().kind != Tok::Ident) return set_err("a context expected");
                    // A context that is no keyword names a field of a type, and is a single token
                    // because dots belong to identifiers. "M.T.f" is cut at its last dot into the
                    // field f and "M.T", which split_type turns into module M and type T.
                    std::string kw = take().text;
                    size_t dot = kw.rfind('.');
                    if (dot == std::string::npos) return set_err("a context keyword expected");
                    Ref ty = split_type(kw.substr(0, dot));
                    context = cons(TAG_SEQ, {cons(TAG_SEQ, {printable(ty.doc), octets(TAG_CONT(1), ty.label)}),
                                             printable(kw.substr(dot + 1))});
                }
                if (!punct(";")) return false;
            } else if (words({"WITH", "SYNTAX"})) {
                if (peek().kind != Tok::Ident) return set_err("a type expected");
                Ref ty = split_type(take().text);
                // The tag tells what the parameter's syntax is: [1] a type named directly, [2] an
                // attribute whose syntax is used. If both clauses appear, the later one replaces
                // the earlier.
                syntax = cons(TAG_CONT(1), {printable(ty.doc), octets(TAG_CONT(1), ty.label)});
                if (!punct(";")) return false;
            } else if (word("ATTRIBUTE")) {
                Ref a;
                if (!ref(a)) return false;
                syntax = cons(TAG_CONT(2), {printable(a.doc), octets(TAG_CONT(1), a.label)});
                if (!punct(";")) return false;
            } else if (word("BEHAVIOUR")) {
                if (!behaviour_items(behav)) return false;
            } else if (words({"REGISTERED", "AS"})) {
                if (!registration(reg)) return false;
                break;
            } else if (is(";")) {
                ++i_;
                break;
            } else {
                return set_err("parameter " + label + ": unexpected '" + peek().text + "'");
            }
        }
        // A parameter needs both parts, since the load is positioned around them. The check can
        // only be made here, as the clauses may come in any order.
        if (!context || !syntax) return set_err("parameter " + label + " without context or syntax");
        std::vector<Asn1Value> parts{printable(doc_), octets(TAG_CONT(1), label), reg, context, syntax};
        if (!behav.empty()) parts.push_back(pair_list(5, behav));
        emit(MDROid::OID_Mdr_setParameter, cons(TAG_SEQ, parts), "PARAMETER " + label);
        return true;
    }

    bool name_binding(const std::string& label) {
        Ref sub, sup, naming;
        bool sub_and = false, sup_and = false, has_create = false, has_delete = false;
        unsigned create = 0, del = 0;
        std::vector<Ref> behav, cparams, dparams;
        Asn1Value reg;
        // Reads parameter references up to the first token that cannot begin one. Finding none is
        // not an error, so it can be called after each CREATE and DELETE clause.
        auto params = [&](std::vector<Ref>& out) {
            while (peek().kind == Tok::Ident || peek().kind == Tok::Str) {
                Ref p;
                if (!ref(p)) return false;
                out.push_back(p);
            }
            return true;
        };
        for (;;) {
            if (words({"SUBORDINATE", "OBJECT", "CLASS"})) {
                if (!ref(sub)) return false;
                // The words are optional. If they are missing, words() leaves the cursor alone and
                // the ";" is checked next.
                sub_and = words({"AND", "SUBCLASSES"});
                if (!punct(";")) return false;
            } else if (words({"NAMED", "BY", "SUPERIOR", "OBJECT", "CLASS"})) {
                if (!ref(sup)) return false;
                sup_and = words({"AND", "SUBCLASSES"});
                if (!punct(";")) return false;
            } else if (words({"WITH", "ATTRIBUTE"})) {
                if (!ref(naming) || !punct(";")) return false;
            } else if (word("BEHAVIOUR")) {
                if (!behaviour_items(behav)) return false;
            } else if (word("CREATE")) {
                has_create = true;
                // 0x80 says that creation is allowed at all, and each option adds a bit. CREATE
                // WITH-REFERENCE-OBJECT, WITH-AUTOMATIC-INSTANCE-NAMING gives 0x80 | 0x40 | 0x20 =
                // 0xe0. The loop steps over the commas between options and ends at the first other
                // token, where parameters may begin.
                create = 0x80;
                for (;;) {
                    if (word("WITH-REFERENCE-OBJECT"))
                        create |= 0x40;
                    else if (word("WITH-AUTOMATIC-INSTANCE-NAMING"))
                        create |= 0x20;
                    else if (!is(","))
                        break;
                    if (is(",")) ++i_;
                }
                if (!params(cparams) || !punct(";")) return false;
            } else if (word("DELETE")) {
                has_delete = true;
                // Built like the create flags: a plain DELETE is 0x80, with
                // ONLY-IF-NO-CONTAINED-OBJECTS it is 0xc0, with DELETES-CONTAINED-OBJECTS 0xa0.
                del = 0x80;
                if (word("ONLY-IF-NO-CONTAINED-OBJECTS")) del |= 0x40;
                if (word("DELETES-CONTAINED-OBJECTS")) del |= 0x20;
                if (!params(dparams) || !punct(";")) return false;
            } else if (words({"REGISTERED", "AS"})) {
                if (!registration(reg)) return false;
                break;
            } else if (is(";")) {
                ++i_;
                break;
            } else {
                return set_err("name binding " + label + ": unexpected '" + peek().text + "'");
            }
        }
        auto named = [&](int tag, const Ref& r) {
            return cons(TAG_CONT(tag), {printable(r.doc), octets(TAG_CONT(1), r.label)});
        };
        std::vector<Asn1Value> parts{printable(doc_), octets(TAG_CONT(1), label), reg, named(3, sub)};
        // AND SUBCLASSES is sent as an empty constructed value whose presence alone is the
        // information. For the superior class it is [6], next to the class's own [5].
        if (sub_and) parts.push_back(cons(TAG_CONT(4), {}));
        parts.push_back(named(5, sup));
        if (sup_and) parts.push_back(cons(TAG_CONT(6), {}));
        parts.push_back(named(7, naming));
        if (!behav.empty()) parts.push_back(pair_list(8, behav));
        if (has_create) parts.push_back(bitstring(TAG_CONT(9), create));
        if (!cparams.empty()) parts.push_back(pair_list(10, cparams));
        if (has_delete) parts.push_back(bitstring(TAG_CONT(11), del));
        if (!dparams.empty()) parts.push_back(pair_list(12, dparams));
        emit(MDROid::OID_Mdr_setNameBinding, cons(TAG_SEQ, parts), "NAME BINDING " + label);
        return true;
    }

    // The source of the attribute is sent under [3] as one of two forms: [0] with the attribute it
    // is derived from, or [1] with the module and type of its syntax. One of them is required; if
    // both clauses appear, the later replaces the earlier.
    bool attribute(const std::string& label) {
        Asn1Value source, reg;
        unsigned matches = 0;
        std::vector<Ref> behav, params;
        for (;;) {
            if (words({"DERIVED", "FROM"})) {
                Ref r;
                if (!ref(r) || !punct(";")) return false;
                source = cons(TAG_CONT(3), {cons(TAG_CONT(0), {printable(r.doc), octets(TAG_CONT(1), r.label)})});
            } else if (words({"WITH", "ATTRIBUTE", "SYNTAX"})) {
                Asn1Value ty;
                if (!type_ref(TAG_CONT(1), ty)) return false;
                source = cons(TAG_CONT(3), {ty});
                if (!punct(";")) return false;
            } else if (words({"MATCHES", "FOR"})) {
                if (!list([&] {
                        static const char* const q[] = {"Equality", "Ordering", "Substrings", "Set-Comparison",
                                                        "Set-Intersection"};
                        // Compared without regard to case, so EQUALITY and Equality are both
                        // taken, unlike the other words of the language, which must match exactly.
                        for (int k = 0; k < 5; ++k)
                            if (peek().kind == Tok::Ident && strcasecmp(peek().text.c_str(), q[k]) == 0) {
                                ++i_;
                                // The position in the table gives the bit: Equality 0x80, Ordering
                                // 0x40, Substrings 0x20, Set-Comparison 0x10, Set-Intersection
                                // 0x08. "MATCHES FOR EQUALITY, ORDERING" thus gives 0xc0.
                                matches |= 0x80u >> k;
                                return true;
                            }
                        return set_err("a matching rule expected");
                    }))
                    return false;
            } else if (word("BEHAVIOUR")) {
                if (!behaviour_items(behav)) return false;
            } else if (word("PARAMETERS")) {
                if (!refs(params)) return false;
            } else if (words({"REGISTERED", "AS"})) {
                if (!registration(reg)) return false;
                break;
            } else if (is(";")) {
                ++i_;
                break;
            } else {
                return set_err("attribute " + label + ": unexpected '" + peek().text + "'");
            }
        }
        if (!source) return set_err("attribute " + label + " without syntax");
        // The matching rules go out even when no MATCHES FOR clause was read, then as a bit string
        // of zeros.
        std::vector<Asn1Value> parts{printable(doc_), octets(TAG_CONT(1), label), reg, source,
                                     bitstring(TAG_CONT(4), matches)};
        emit(MDROid::OID_Mdr_setAttribute, cons(TAG_SEQ, parts), "ATTRIBUTE " + label);
        return true;
    }

    bool attribute_group(const std::string& label) {
        // Not loaded: read over up to its registration.
        while (!at_end() && !words({"REGISTERED", "AS"})) ++i_;
        // The loop above has already taken REGISTERED AS. If it ran to the end of the text
        // instead, value_text finds nothing and fails, so a group without a registration is
        // refused rather than skipped.
        std::string v;
        if (!value_text(v) || !punct(";")) return false;
        skipped_.push_back(label);
        return true;
    }

    // Used for behaviours that stand alone and for those written inside other templates. There is
    // no registration clause: the template ends with the ";" after its text.
    bool behaviour(const std::string& label) {
        std::string defined;
        if (!words({"DEFINED", "AS"}) || !text(defined)) return set_err("behaviour " + label + " without DEFINED AS");
        if (!punct(";")) return false;
        emit(MDROid::OID_Mdr_setBehaviour,
             cons(TAG_SEQ, {printable(doc_), octets(TAG_CONT(1), label), octets(TAG_CONT(3), defined)}),
             "BEHAVIOUR " + label);
        return true;
    }

    bool action(const std::string& label) {
        std::vector<Ref> behav, params;
        bool confirmed = false;
        Asn1Value info, reply, reg;
        for (;;) {
            if (word("BEHAVIOUR")) {
                if (!behaviour_items(behav)) return false;
            } else if (words({"MODE", "CONFIRMED"})) {
                confirmed = true;
                if (!punct(";")) return false;
            } else if (word("PARAMETERS")) {
                if (!refs(params)) return false;
            } else if (words({"WITH", "INFORMATION", "SYNTAX"}) || words({"WITH", "REPLY", "SYNTAX"})) {
                // Three words were taken, so the one in the middle, two tokens back, tells the
                // clauses apart: INFORMATION goes out as [6], REPLY as [7].
                bool is_info = t_[i_ - 2].text == "INFORMATION";
                if (!type_ref(TAG_CONT(is_info ? 6 : 7), is_info ? info : reply)) return false;
                if (!punct(";")) return false;
            } else if (words({"REGISTERED", "AS"})) {
                if (!registration(reg)) return false;
                break;
            } else if (is(";")) {
                ++i_;
                break;
            } else {
                return set_err("action " + label + ": unexpected '" + peek().text + "'");
            }
        }
        std::vector<Asn1Value> parts{printable(doc_), octets(TAG_CONT(1), label), reg};
        if (!behav.empty()) parts.push_back(pair_list(3, behav));
        if (confirmed) {
            Asn1Value m;
            // The mode is present only for a confirmed action, with the value 0. Without a MODE
            // CONFIRMED clause the component is left out.
            m.encode_enum(TAG_CONT(4), 0);
            parts.push_back(m);
        }
        if (!params.empty()) parts.push_back(pair_list(5, params));
        if (info) parts.push_back(info);
        if (reply) parts.push_back(reply);
        emit(MDROid::OID_Mdr_setAction, cons(TAG_SEQ, parts), "ACTION " + label);
        return true;
    }

    // A Module.Type reference as { module, type } under tag.
    bool type_ref(const Asn1Tag& tag, Asn1Value& out) {
        if (peek().kind != Tok::Ident) return set_err("a type expected");
        Ref ty = split_type(take().text);
        out = cons(tag, {printable(ty.doc), printable(ty.label)});
        return true;
    }

    bool notification(const std::string& label) {
        std::vector<Ref> behav, params;
        Asn1Value info, reply, reg;
        std::vector<Asn1Value> ids;
        for (;;) {
            if (word("BEHAVIOUR")) {
                if (!behaviour_items(behav)) return false;
            } else if (word("PARAMETERS")) {
                if (!refs(params)) return false;
            } else if (words({"WITH", "INFORMATION", "SYNTAX"})) {
                if (!type_ref(TAG_CONT(5), info)) return false;
                if (words({"AND", "ATTRIBUTE", "IDS"})) {
                    do {
                        // On the first pass the cursor already stands on a field name, and on
                        // later ones on the comma that kept the loop going. So "a x, b y" is read
                        // as the field a with attribute x and the field b with attribute y.
                        if (is(",")) ++i_;
                        if (peek().kind != Tok::Ident) return set_err("a field name expected");
                        std::string field = take().text;
                        Ref a;
                        if (!ref(a)) return false;
                        // The attribute comes first and the field name second, the reverse of the
                        // order in the source.
                        ids.push_back(cons(TAG_SEQ, {pair_of(a), octets(TAG_OCTSTR, field)}));
                    } while (is(","));
                }
                if (!punct(";")) return false;
            } else if (words({"WITH", "REPLY", "SYNTAX"})) {
                if (!type_ref(TAG_CONT(7), reply)) return false;
                if (!punct(";")) return false;
            } else if (words({"REGISTERED", "AS"})) {
                if (!registration(reg)) return false;
                break;
            } else if (is(";")) {
                ++i_;
                break;
            } else {
                return set_err("notification " + label + ": unexpected '" + peek().text + "'");
            }
        }
        std::vector<Asn1Value> parts{printable(doc_), octets(TAG_CONT(1), label), reg};
        if (!behav.empty()) parts.push_back(pair_list(3, behav));
        if (!params.empty()) parts.push_back(pair_list(4, params));
        if (info) parts.push_back(info);
        if (!ids.empty()) parts.push_back(cons(TAG_CONT(6), ids));
        if (reply) parts.push_back(reply);
        emit(MDROid::OID_Mdr_setNotification, cons(TAG_SEQ, parts), "NOTIFICATION " + label);
        return true;
    }

    std::vector<Tok> t_;
    // Index of the next token to read. It does not pass the End token, which closes t_.
    size_t i_ = 0;
    // This and the two output vectors belong to the caller and must outlive the parser.
    // GdmoReader::read keeps the parser as a local, so they do.
    const GdmoReader& names_;
    std::string doc_;
    int tpl_line_ = 0;  // the line of the template being read
    std::vector<GdmoLoad>& out_;
    std::vector<std::string>& skipped_;
    // Holds the first reason given by set_err; empty while nothing has failed.
    std::string err_;
};

// The quoted names of a directive text.
std::vector<std::string> quoted_names(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while ((i = s.find('"', i)) != std::string::npos) {
        size_t e = s.find('"', i + 1);
        // A quote that is not closed ends the scan; the names found before it are still returned.
        if (e == std::string::npos) break;
        out.push_back(s.substr(i + 1, e - i - 1));
        i = e + 1;
    }
    return out;
}

}  // namespace

// Collects the other names of a document from its "--< ... >--" directives, each mapped to the
// canonical name. Call it for a document before reading texts that refer to it by another name,
// and before reading the document itself, whose opening load lists these names.
void GdmoReader::learn_names(const std::string& text, const std::string& canonical) {
    names_[canonical] = canonical;
    size_t i = 0;
    while ((i = text.find("--<", i)) != std::string::npos) {
        size_t e = text.find(">--", i);
        if (e == std::string::npos) break;
        // The directive without the "--" that begins its continuation lines.
        std::string d;
        for (size_t k = i + 3; k < e; ++k) {
            if (text[k] == '\n' && text.compare(k + 1, 2, "--") == 0) {
                d += ' ';
                // Together with the loop's own step this passes the newline and both hyphens. The
                // blank put in their place keeps the words of two lines apart.
                k += 2;
                continue;
            }
            d += text[k];
        }
        size_t p = d.find_first_not_of(" \t");
        // The first word of the directive is its kind. If no blank follows, npos - p is still a
        // huge count and substr takes the rest of the text.
        std::string kind = p == std::string::npos ? "" : d.substr(p, d.find_first_of(" \t\n", p) - p);
        if (kind == "GDMO.Document" || kind == "GDMO.Alias") {
            auto names = quoted_names(d);
            // An alias list names its document first; the document named by the file's
            // GDMO.Document is the one the canonical name stands for.
            bool ours = kind == "GDMO.Document" || (!names.empty() && names_.count(names[0]) &&
                                                    names_[names[0]] == canonical);
            // An alias directive counts only once its first name is known for this document, so
            // the GDMO.Document directive has to come before it. A name learnt earlier for another
            // document is mapped anew to this one.
            if (ours)
                for (auto& n : names) names_[n] = canonical;
        }
        i = e + 3;
    }
}

// A name that was never learnt comes back unchanged, so a reference to an unknown document goes
// out as it was written.
std::string GdmoReader::canonical(const std::string& name) const {
    auto it = names_.find(name);
    return it == names_.end() ? name : it->second;
}

// The templates of a document end where its ASN.1 modules begin.
std::string templates_of(const std::string& text) {
    // The cut falls at whichever comes first, an ASN1 directive or a module header. It has to be
    // made before tokenizing: the "=" of a "::=" would be taken for the opening of a delimited
    // text.
    size_t at = text.find("\n--< ASN1.");
    size_t def = 0;
    while ((def = text.find("DEFINITIONS", def)) != std::string::npos) {
        size_t line = text.rfind('\n', def);
        line = line == std::string::npos ? 0 : line + 1;
        // The module header: its name begins the line, or the line before.
        if (text.compare(line, 2, "--") != 0) {
            size_t start = line;
            if (def == line && line > 0) {
                // line - 1 is the newline before DEFINITIONS, so the search starts at line - 2,
                // the last character of the line above. In "Mod\nDEFINITIONS" the cut therefore
                // falls at the M and not after the module's name.
                size_t prev = text.rfind('\n', line - 2);
                start = prev == std::string::npos ? 0 : prev + 1;
            }
            if (at == std::string::npos || start < at) at = start;
            break;
        }
        // Steps over the 11 letters of a DEFINITIONS found on a comment line, so that the search
        // goes on behind it.
        def += 11;
    }
    // Only the tail is removed, so the line numbers of the tokens are still those of the full
    // text.
    return at == std::string::npos ? text : text.substr(0, at);
}

// Turns one document into an ordered series of loads: the opening, one for each loaded template,
// the closing. When it returns false, out may already hold the opening and the templates read
// before the error, so its contents are complete only after true.
bool GdmoReader::read(const std::string& full_text, const std::string& canonical_name, std::vector<GdmoLoad>& out,
                      std::string& error) {
    std::vector<Tok> toks;
    // A text is not binary: a NUL octet is refused wherever it stands, in a behaviour's
    // text too.
    if (size_t nul = full_text.find('\0'); nul != std::string::npos) {
        error = "a NUL octet at line " +
                std::to_string(1 + std::count(full_text.begin(), full_text.begin() + static_cast<long>(nul), '\n'));
        return false;
    }
    std::string text = templates_of(full_text);
    if (!tokenize(text, toks, error)) return false;
    // { document, TRUE } opens a whole-document load: nothing of it is served before the
    // closing { document, FALSE } has filed all of it.
    // Its other names (GDMO.Document and GDMO.Alias) follow as [0] { PrintableString ... }:
    // the server keeps them, so that later loads may name the document by any of them.
    Asn1Value open_flag, flag;
    open_flag.encode_boolean(TAG_BOOL, 1);
    std::vector<Asn1Value> open_parts{printable(canonical_name), open_flag};
    std::vector<Asn1Value> others;
    for (auto& n : names_)
        if (n.second == canonical_name && n.first != canonical_name) others.push_back(printable(n.first));
    if (!others.empty()) open_parts.push_back(cons(TAG_CONT(0), others));
    out.push_back({MDROid::OID_Mdr_setDocument, cons(TAG_SEQ, open_parts), "DOCUMENT " + canonical_name});
    flag.encode_boolean(TAG_BOOL, 0);
    Parser p(std::move(toks), *this, canonical_name, out, skipped_);
    try {
        if (!p.run(error)) return false;
    } catch (ExceptionType* e) {
        // The reason is copied before the exception is deleted, as the text may go with it.
        // Exceptions are thrown as pointers here, and the catcher has to free them.
        error = e->reason() ? e->reason() : "cannot encode";
        delete e;
        return false;
    }
    // Added only after every template was read, so a document that failed halfway has no closing
    // load.
    out.push_back({MDROid::OID_Mdr_setDocument, cons(TAG_SEQ, {printable(canonical_name), flag}),
                   "END " + canonical_name});
    return true;
}

// Builds the registration component [2] { GraphicString text, parsed tree }, the form that
// MdrOid::convert takes. An empty result means that the text does not parse, and
// Parser::registration turns that into its error.
Asn1Value gdmo_registration(const std::string& text) {
    Asn1Value tree;
    try {
        tree = Asn1Type().parse_value(DataUnit(""), text.c_str(), 0);
        // The parser wraps its trees in the flags form [15] { flags, tree }.
        if (tree && tree.tag() == TAG_CONT(PV_FLAGS) && tree.constructed()) {
            Asn1Value f, inner;
            // The flags are read only to reach the component behind them, which is the tree
            // itself.
            tree.first_component(f);
            tree.next_component(f, inner);
            tree = inner;
        }
    } catch (ExceptionType* e) {
        // The parser's own reason is dropped; the caller's message quotes the whole registration
        // text instead.
        delete e;
        return Asn1Value();
    }
    if (!tree) return Asn1Value();
    return cons(TAG_CONT(2), {octets(TAG_GRAPHSTR, text), tree});
}
