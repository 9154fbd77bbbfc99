// The module reader of the notation parser: module definitions into modules, with
// recovery at the next assignment or module when one does not parse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>

#include "asn1parse_internal.h"
#include "pmi/Debug.h"

using namespace asn1parse;

namespace {

// ---------------------------------------------------------------------------
// Modules

class ModuleReader {
  public:
    ModuleReader(const char* text, size_t n, const std::vector<Token>& toks,
                 std::vector<Asn1ParseSkip>& skipped)
        : toks_(toks),
          ps_(text, n, toks, std::string(), EXPLICIT_TAGGING, false),
          skipped_(skipped) {}

    // The number of modules handed to `add`.
    unsigned long run(void (*add)(const Asn1Module&, void*), void* arg) {
        Parser& ps = ps_;
        unsigned long added = 0;
        while (!ps.eof()) {
            size_t start = ps.p;
            std::string name(ps.cur().kind == TK_UPPER ? ps.cur().text() : std::string_view());
            Asn1Module m;
            size_t skips_before = skipped_.size();
            try {
                m = module();
            } catch (ParseFail& f) {
                // The whole module is left out: one entry for it replaces its assignments'.
                skipped_.resize(skips_before);
                std::string reason = ps.locate(f.tok, f.message);
                size_t from = std::max(f.tok, start + 1);
                if (next_module_) {
                    from = start + 1;  // the header before that DEFINITIONS
                    next_module_ = 0;
                }
                bool more = resync_module(from);
                skip_outside(name, start, reason);
                if (!more) return added;
                continue;
            }
            // A second module of a name already read from this text is left out whole: the
            // first one stays, as a store that keeps one module per name would keep it.
            if (!seen_.insert(name).second) {
                skipped_.resize(skips_before);
                skip(
                    name, "", start,
                    ps.locate(start, "module " + name +
                                         " is defined a second time; the first definition is kept"),
                    Asn1SkipKind::ModuleAgain);
                continue;
            }
            add(m, arg);
            ++added;
        }
        return added;
    }

  private:
    const Token& at(size_t k) const { return ps_.at(k); }

    // Records what was left out from token `tok` to the reader's place.
    void skip(const std::string& module, const std::string& name, size_t tok,
              const std::string& reason, Asn1SkipKind kind) {
        Asn1ParseSkip s;
        s.module = module;
        s.name = name;
        s.line = at(tok).line;
        s.reason = reason;
        s.kind = kind;
        s.begin = at(tok).pos;
        s.end = std::max<unsigned long>(at(ps_.p).pos, s.begin);
        skipped_.push_back(std::move(s));
    }

    // A module that failed from token `start` to the reader's place: a module refused when
    // a module header is there; otherwise text between the modules, which is a fault when it
    // holds an assignment (the rest of a module whose END came too early).
    void skip_outside(const std::string& first, size_t start, const std::string& reason) {
        if (header_at(start)) {
            skip(first, "", start, reason, Asn1SkipKind::ModuleRefused);
            return;
        }
        for (size_t k = start; k < ps_.p; ++k) {
            if (!at(k).is("::=")) continue;
            size_t h = head_of(k);
            skip(std::string(), h < k ? std::string(at(h).text()) : std::string(), h,
                 ps_.locate(h, "assignment outside any module"), Asn1SkipKind::NotParsed);
            return;
        }
        skip(first, "", start, reason, Asn1SkipKind::OutsideModules);
    }

    // The bracket that pairs with the "{" or "}" at token k, or kNoPartner. Found for all
    // braces in one pass, so that looking ahead from many heads never scans a text again.
    static constexpr uint32_t kNoPartner = UINT32_MAX;
    uint32_t partner(size_t k) {
        if (partner_.empty()) {
            partner_.assign(toks_.size(), kNoPartner);
            std::vector<uint32_t> open;
            for (size_t i = 0; i < toks_.size(); ++i) {
                if (toks_[i].is("{")) {
                    open.push_back(static_cast<uint32_t>(i));
                } else if (toks_[i].is("}") && !open.empty()) {
                    partner_[i] = open.back();
                    partner_[open.back()] = static_cast<uint32_t>(i);
                    open.pop_back();
                }
            }
        }
        return k < partner_.size() ? partner_[k] : kNoPartner;
    }

    // True when token k begins a module header: a name, its object identifier, DEFINITIONS.
    bool header_at(size_t k) {
        if (at(k).kind != TK_UPPER || at(k).reserved) return false;
        size_t j = k + 1;
        if (at(j).is("{")) {
            uint32_t c = partner(j);
            if (c == kNoPartner) return false;
            j = c + 1;
        }
        return at(j).is("DEFINITIONS");
    }

    // True when token k names a parameterised assignment: "Name {Parameters} ::=" or
    // "name {Parameters} Type ::=", the "::=" on the line where the parameters close (a
    // macro instance's "LINKED { m-Linked-Reply }" has its "::=" on a line of its own).
    bool parameterised_head(size_t k) {
        const Token& t = at(k);
        if ((t.kind != TK_UPPER && t.kind != TK_LOWER) || t.reserved || !at(k + 1).is("{"))
            return false;
        uint32_t c = partner(k + 1);
        if (c == kNoPartner) return false;
        const Token& n = at(c + 1);
        const Token& assign =
            n.kind == TK_UPPER && !n.reserved && at(c + 2).is("::=") ? at(c + 2) : n;
        return assign.is("::=") && assign.line == at(c).line;
    }

    // True when token k begins "Name Type ::=" (a value set or object set) with its "::="
    // on its line (a macro instance's "PARAMETER Type" has its "::=" on the next).
    bool set_head(size_t k) const {
        const Token& t = at(k);
        const Token& n = at(k + 1);
        return t.kind == TK_UPPER && !t.reserved && n.kind == TK_UPPER && !n.reserved &&
               at(k + 2).is("::=") && at(k + 2).line == t.line;
    }

    // Moves to the header of the next module after token `from`; false at the end.
    bool resync_module(size_t from) {
        for (size_t k = from; at(k).kind != TK_EOF; ++k) {
            if (!at(k).is("DEFINITIONS")) continue;
            size_t h = k - 1;
            if (at(h).is("}")) {
                int level = 0;
                while (h > from) {
                    if (at(h).is("}")) ++level;
                    if (at(h).is("{") && --level == 0) break;
                    --h;
                }
                --h;
            }
            if (h >= from && at(h).kind == TK_UPPER && !at(h).reserved) {
                ps_.p = h;
                return true;
            }
        }
        ps_.p = toks_.size() - 1;
        return false;
    }

    Oid convert_oid(const Asn1Value& tree, const std::string& what) {
        try {
            Asn1Value v = Asn1Type(AK_OBJECT_IDENTIFIER).determine_real_val(tree, false, 0);
            Oid o;
            if (v && v.decode_oid(o)) return Oid(o.copy());
            asn_debug.print("ASN.1 parser: %s: object identifier not understood\n", what.c_str());
        } catch (ExceptionType* e) {
            if (e->type() == ResourceLimXValue) throw;
            asn_debug.print("ASN.1 parser: %s: object identifier not understood: %s\n",
                            what.c_str(), reason_of(e).c_str());
            delete e;
        }
        return Oid();
    }

    std::vector<std::string> symbols() {
        Parser& ps = ps_;
        std::vector<std::string> out;
        if (ps.is(";")) return out;
        do {
            if (ps.cur().kind != TK_UPPER && ps.cur().kind != TK_LOWER) ps.expected("a symbol");
            out.emplace_back(ps.cur().text());
            ++ps.p;
            if (ps.is("{") && ps.peek().is("}")) ps.p += 2;
        } while (ps.accept(","));
        return out;
    }

    Asn1Module module() {
        Parser& ps = ps_;
        if (ps.cur().kind != TK_UPPER || ps.cur().reserved) ps.expected("a module name");
        std::string name(ps.cur().text());
        ++ps.p;
        ps.set_module(name, EXPLICIT_TAGGING);
        names_.clear();
        pending_.clear();
        Oid oid;
        if (ps.is("{")) oid = convert_oid(ps.value(Parser::UNNAMED), "module " + name);
        ps.expect("DEFINITIONS");
        Asn1Tagging tg = EXPLICIT_TAGGING;
        if (ps.accept("IMPLICIT")) {
            tg = IMPLICIT_TAGGING;
            ps.expect("TAGS");
        } else if (ps.accept("EXPLICIT")) {
            ps.expect("TAGS");
        } else if (ps.cur().kind == TK_UPPER && ps.peek().is("TAGS")) {
            ps.fail("tagging " + std::string(ps.cur().text()) + " not supported");
        }
        ps.expect("::=");
        ps.expect("BEGIN");
        ps.set_module(name, tg);
        Asn1Module m = model([&] { return Asn1Module(du(name), oid, tg); }, "bad module", ps.p);
        if (ps.accept("EXPORTS")) {
            for (const std::string& s : symbols()) m.add_export(du(s));
            ps.expect(";");
        }
        if (ps.accept("IMPORTS")) {
            while (!ps.accept(";")) {
                std::vector<std::string> syms = symbols();
                ps.expect("FROM");
                if (ps.cur().kind != TK_UPPER || ps.cur().reserved) ps.expected("a module name");
                std::string from(ps.cur().text());
                ++ps.p;
                Oid from_oid;
                if (ps.is("{")) {
                    from_oid = convert_oid(ps.value(Parser::UNNAMED), "import from " + from);
                } else if (ps.cur().kind == TK_LOWER && !ps.peek().is(",") &&
                           !ps.peek().is("FROM")) {
                    ++ps.p;  // a value reference naming the module: by name only
                }
                DataUnitArray a(syms.size());
                for (size_t i = 0; i < syms.size(); ++i) a[i] = du(syms[i]);
                names_.insert(syms.begin(), syms.end());
                m.add_import(du(from), from_oid, a);
            }
        }
        while (!ps.accept("END")) {
            if (ps.eof()) ps.expected("END");
            size_t start = ps.p;
            std::string aname(ps.cur().text());
            if (ps.cur().kind == TK_UPPER || ps.cur().kind == TK_LOWER) names_.insert(aname);
            macro_.clear();
            try {
                assignment(m);
            } catch (ParseFail& f) {
                Reading r = reading(start, f.tok);
                std::string reason = ps.locate(f.tok, f.message);
                resync_assignment(start, std::max(f.tok, start + 1));
                skip(name, aname, start, reason, r.kind);
                if (!r.governor.empty()) pending_.push_back({skipped_.size() - 1, r.governor});
            }
        }
        settle();
        return m;
    }

    // What a failed assignment is, and the name (a macro, class or type) that the notation
    // it is taken for hangs on, which its module must define or import.
    struct Reading {
        Asn1SkipKind kind = Asn1SkipKind::NotParsed;
        std::string governor;
    };

    static bool all_capitals(std::string_view w) {
        return std::all_of(w.begin(), w.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
    }

    // Reads the assignment that began at token `start` and failed at token `stop`: notation
    // this reader knows it leaves out, told by its head or by the words where it stopped;
    // anything else did not parse.
    Reading reading(size_t start, size_t stop) {
        const Token& a = at(start);
        const Token& b = at(start + 1);
        const bool reference = (a.kind == TK_UPPER || a.kind == TK_LOWER) && !a.reserved;
        // "Name ::= CLASS {...}": an information-object class.
        if (a.kind == TK_UPPER && reference && b.is("::=") && at(start + 2).text() == "CLASS")
            return {Asn1SkipKind::InformationObject, ""};
        if (parameterised_head(start)) return {Asn1SkipKind::LaterNotation, ""};
        // "name CLASS ::= {...}" an object, "Name CLASS ::= {...}" an object set (a class's
        // name is in capitals), "Name Type ::= {...}" a value set.
        if (reference && b.kind == TK_UPPER && !b.reserved && at(start + 2).is("::=")) {
            if (all_capitals(b.text()))
                return {Asn1SkipKind::InformationObject, std::string(b.text())};
            if (a.kind == TK_UPPER) return {Asn1SkipKind::LaterNotation, std::string(b.text())};
        }
        if (!macro_.empty()) return {Asn1SkipKind::MacroInstance, macro_};
        const Token& t = at(stop);
        const std::string_view before = stop > start ? at(stop - 1).text() : std::string_view();
        // "CLASS.&field": a field of a class.
        if (t.is(".") && at(stop + 1).text() == "&") return {Asn1SkipKind::InformationObject, ""};
        if ((before == "CONSTRAINED" && t.is("BY")) ||
            (before == "EMBEDDED" && t.text() == "PDV") ||
            (before == "CHARACTER" && t.is("STRING")) || (before == "INSTANCE" && t.is("OF")))
            return {Asn1SkipKind::LaterNotation, ""};
        // "Reference {Parameters}": a parameterised type.
        if (t.is("{") && stop > start && at(stop - 1).kind == TK_UPPER && !at(stop - 1).reserved)
            return {Asn1SkipKind::LaterNotation, std::string(before)};
        return {};
    }

    // A left-out notation whose macro, class or type its module neither defines nor imports
    // is a fault of the text after all: most often a misspelt word ("SEQENCE {" reads as a
    // parameterised reference). Settled at the module's END, when all its names are known.
    void settle() {
        static const char* const builtin[] = {"TYPE-IDENTIFIER", "ABSTRACT-SYNTAX"};
        for (const Pending& g : pending_) {
            if (names_.count(g.governor) ||
                std::find(std::begin(builtin), std::end(builtin), g.governor) != std::end(builtin))
                continue;
            Asn1ParseSkip& s = skipped_[g.skip];
            s.kind = Asn1SkipKind::NotParsed;
            s.reason +=
                "; " + g.governor + " is neither defined nor imported by module " + s.module;
        }
        pending_.clear();
    }

    // Start of the assignment whose "::=" is token k.
    size_t head_of(size_t k) {
        if (k == 0) return k;
        // "Name {Parameters} ::=", "name {Parameters} Type ::=".
        size_t close = k >= 2 && at(k - 1).kind == TK_UPPER && !at(k - 1).reserved ? k - 2 : k - 1;
        if (at(close).is("}")) {
            uint32_t open = partner(close);
            if (open != kNoPartner && open >= 1 && parameterised_head(open - 1)) return open - 1;
        }
        if (at(k - 1).kind == TK_UPPER && !at(k - 1).reserved) {
            if (k >= 2 && at(k - 2).kind == TK_LOWER &&
                !(k >= 3 && (at(k - 3).is("BY") || at(k - 3).is("<"))))
                return k - 2;
            if (k >= 2 && set_head(k - 2) && at(k - 2).line_start) return k - 2;
            return k - 1;
        }
        if (k >= 3 && at(k - 1).is("IDENTIFIER") && at(k - 2).is("OBJECT") &&
            at(k - 3).kind == TK_LOWER)
            return k - 3;
        if (k >= 2 && at(k - 1).kind == TK_UPPER && at(k - 2).kind == TK_LOWER) return k - 2;
        return k;
    }

    static int nesting(const Token& t) {
        if (t.is("{") || t.is("(") || t.is("[")) return 1;
        if (t.is("}") || t.is(")") || t.is("]")) return -1;
        return 0;
    }

    // Moves past a failed assignment that began at `start`: to the next assignment or END.
    // An assignment begins at the start of a line, with "Name ::=", "NAME MACRO", "Name Type
    // ::=" (a value set or object set) or "Name {Parameters} ::=", or, outside the brackets
    // of the failed one, with "name Name" (a value assignment or a macro instance such as
    // "m-Get OPERATION ARGUMENT ..."); or it is the head of a "::=" found further on whose
    // first token starts a line.
    void resync_assignment(size_t start, size_t from) {
        const Parser& ps = ps_;
        int level = 0;
        for (size_t k = start; k < from && at(k).kind != TK_EOF; ++k) level += nesting(at(k));
        for (size_t k = from; at(k).kind != TK_EOF; ++k) {
            const Token& t = at(k);
            if (t.is("END")) {
                ps_.p = k;
                return;
            }
            if (t.is("DEFINITIONS")) {
                // The next module begins: this one has no END.
                next_module_ = k;
                throw ParseFail{"module has no END", start};
            }
            if (k > start && t.line_start) {
                const Token& n = at(k + 1);
                bool head = (t.kind == TK_UPPER && !t.reserved && (n.is("::=") || n.is("MACRO"))) ||
                            (level <= 0 && t.kind == TK_LOWER && ps.starts_type(n) && !n.is("[")) ||
                            set_head(k) || parameterised_head(k);
                if (head) {
                    ps_.p = k;
                    return;
                }
            }
            if (t.is("::=")) {
                size_t h = head_of(k);
                if (h > start && h < k && at(h).line_start) {
                    ps_.p = h;
                    return;
                }
            }
            level += nesting(t);
        }
        ps_.p = toks_.size() - 1;
    }

    bool can_follow_assignment() const {
        const Token& t = ps_.cur();
        return t.kind == TK_EOF || t.is("END") || t.kind == TK_LOWER ||
               (t.kind == TK_UPPER && !t.reserved);
    }

    void assignment(Asn1Module& m) {
        static const char unsupported[] =
            "construct not supported: macro instance or parameterised assignment (expected "
            "\"::=\")";
        Parser& ps = ps_;
        const Token& t = ps.cur();
        size_t start = ps.p;
        if (t.kind == TK_UPPER && !t.reserved && ps.peek().is("MACRO")) {
            ps.p += 2;
            ps.expect("::=");
            ps.expect("BEGIN");
            while (!ps.accept("END")) {
                if (ps.eof()) ps.expected("END of the macro");
                ++ps.p;
            }
            return;
        }
        if (t.kind == TK_UPPER && !t.reserved) {
            std::string name(t.text());
            ++ps.p;
            if (!ps.is("::=")) ps.fail(unsupported);
            ++ps.p;
            size_t type_start = ps.p;
            Asn1Type ty = ps.type();
            // "DisplayString ::= TEXTUAL-CONVENTION DISPLAY-HINT ...": a macro instance.
            if (ps.cur().kind == TK_UPPER && !ps.cur().reserved && !next_assignment_head())
                fail_macro_instance(type_start);
            if (!can_follow_assignment()) ps.fail("unexpected text after the type");
            add_checked([&] { m.add_type(du(name), ty); }, ps.module(), name, start);
            return;
        }
        if (t.kind == TK_LOWER) {
            std::string name(t.text());
            ++ps.p;
            size_t type_start = ps.p;
            Asn1Type ty = ps.type();
            // "sysDescr OBJECT-TYPE SYNTAX ...", "m-Get OPERATION ARGUMENT ...".
            if (ps.cur().kind == TK_UPPER && !ps.cur().reserved) fail_macro_instance(type_start);
            if (!ps.is("::=")) ps.fail(unsupported);
            ++ps.p;
            Asn1Value v = ps.value(Parser::NAMED_ON_LINE);
            if (!can_follow_assignment()) ps.fail("unexpected text after the value");
            add_checked([&] { m.add_value(du(name), ty, Asn1ParsedValue(v)); }, ps.module(), name,
                        start);
            return;
        }
        ps.expected("an assignment");
    }

    // True when the current token begins the next assignment: "Name ::=", "NAME MACRO",
    // "Name {" (parameterised) or "Name CLASS ::=" (an object set).
    bool next_assignment_head() const {
        const Parser& ps = ps_;
        const Token& n = ps.peek();
        return n.is("::=") || n.is("MACRO") || n.is("{") ||
               (n.kind == TK_UPPER && ps.peek(2).is("::="));
    }

    // A type reference followed by words of its own (not "::="): an instance of the macro
    // of that name, such as the SNMP OBJECT-TYPE or TEXTUAL-CONVENTION or the ROS
    // OPERATION. `type_start` is where the macro name is.
    [[noreturn]] void fail_macro_instance(size_t type_start) {
        // Words of later editions of the notation that this parser takes for references.
        static const char* const later[] = {"EMBEDDED", "CHARACTER", "INSTANCE", "CLASS"};
        const Token& mac = at(type_start);
        bool macro = mac.kind == TK_UPPER && !mac.reserved && !at(type_start + 1).is(".");
        for (const char* w : later) macro = macro && mac.text() != w;
        if (macro) {
            macro_ = std::string(mac.text());
            ps_.fail("construct not supported: macro instance of " + macro_);
        }
        ps_.fail(
            "construct not supported: macro instance or parameterised assignment (expected "
            "\"::=\")");
    }

    // A name assigned twice: the first assignment stays and the second is reported as left
    // out.
    template <class F>
    void add_checked(F&& f, const std::string& module, const std::string& name, size_t tok) {
        try {
            f();
        } catch (ExceptionType* e) {
            if (e->type() == ResourceLimXValue) throw;
            skip(module, name, tok, ps_.locate(tok, reason_of(e)), Asn1SkipKind::NameAgain);
            delete e;
        }
    }

    struct Pending {
        size_t skip;           // in skipped_
        std::string governor;  // the name it hangs on
    };

    const std::vector<Token>& toks_;
    std::set<std::string> seen_;  // names of the modules read so far
    size_t next_module_ = 0;      // DEFINITIONS of a module met inside the previous one
    std::set<std::string> names_;    // what the module being read imports and assigns
    std::vector<Pending> pending_;   // its left-out notation, to settle at its END
    std::string macro_;              // the macro of the assignment that failed as its instance
    std::vector<uint32_t> partner_;  // see partner()
    Parser ps_;
    std::vector<Asn1ParseSkip>& skipped_;
};

}  // namespace

bool asn1parse::parse_file(const char* file_name, void (*add)(const Asn1Module&, void*), void* arg,
                           DataUnit& error) {
    auto set_error = [&](const std::string& s) { error = du(s); };
    if (!file_name || !*file_name) {
        set_error("no file name");
        return false;
    }
    // Opened without blocking, so that a FIFO or device named by mistake is refused
    // instead of waiting for a writer.
    int fd = ::open(file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_error(std::string("can't open: ") + std::strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        set_error("not a regular file");
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> f(fdopen(fd, "rb"), &std::fclose);
    if (!f) {
        ::close(fd);
        set_error(std::string("can't open: ") + std::strerror(errno));
        return false;
    }
    if (static_cast<unsigned long>(st.st_size) > kAsn1ParseMaxText) {
        set_error("file too large");
        return false;
    }
    std::string text;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        text.append(buf, got);
        if (text.size() > kAsn1ParseMaxText) {
            set_error("file too large");
            return false;
        }
    }
    if (std::ferror(f.get())) {
        set_error("read error");
        return false;
    }
    std::string err;
    bool ok = asn1_parse_modules(text.data(), text.size(), add, arg, err);
    if (!ok) set_error(err);
    return ok;
}

bool asn1_parse_modules(const char* text, unsigned long length,
                        void (*add)(const Asn1Module& m, void* arg), void* arg, std::string& error,
                        std::vector<Asn1ParseSkip>* skipped) {
    std::vector<Asn1ParseSkip> local;
    std::vector<Asn1ParseSkip>& sk = skipped ? *skipped : local;
    sk.clear();
    error.clear();
    if (!text || length > kAsn1ParseMaxText) {
        error = "Parse error: text too long";
        return false;
    }
    TokenList list;
    tokenize(text, length, list);
    ModuleReader r(text, length, list.toks, sk);
    unsigned long added = r.run(add, arg);
    if (added == 0 && sk.empty()) {
        error = "Parse error: no module definition found";
        asn_debug.print("%s\n", error.c_str());
        return false;
    }
    for (const Asn1ParseSkip& s : sk) {
        std::string item = "Parse error in module " + (s.module.empty() ? "?" : s.module) +
                           (s.name.empty() ? std::string() : ", assignment " + s.name) + ": " +
                           s.reason;
        asn_debug.print("%s\n", item.c_str());
        if (!error.empty()) error += "; ";
        error += item;
    }
    return sk.empty();
}
