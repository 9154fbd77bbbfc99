// The parser driver around the generated automaton, the actions that build the
// translation, and the lexer of the condition language.
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nce/NcParser.h"
#include "nce/NceLanguage.h"
#include "nce_internal.h"

// Parses the condition language and queues its translation as nodes in trans_, operands ahead of
// the builtin that uses them. A caller enters through yparse, which runs the automaton over the
// tokens of the lexer, and the act_ methods build the nodes. Constants, variables and labels wait
// in args_ while in_args_ is set, until their builtin is accepted. Loops and blocks become jumps
// to other nodes. Reported errors are counted in errors_, and one is enough to fail the parse and
// discard the queued nodes.
int ncyyparse(YaccParser* P);

namespace {

// The first call only measures and the second writes, so the argument can be of any length. The
// second is given one byte more than the measured length, and the closing zero lands on the
// string's own terminator. fmt must hold a single %s.
std::string formatted(const char* fmt, const std::string& arg) {
    int n = std::snprintf(nullptr, 0, fmt, arg.c_str());
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, arg.c_str());
    return out;
}

}  // namespace

// ---- YaccParser

YaccParser::YaccParser() : trans_(kQueueUnlocked), args_(kQueueUnlocked) {}

YaccParser::~YaccParser() {
    flushstk();
}

int YaccParser::initialize() {
    // The automaton's stacks live within each run of it (500 entries, doubled up to
    // 10,000); nothing is held between parses.
    if (ready_) return 1;
    ready_ = true;
    return 0;
}

void YaccParser::finalize() {
    ready_ = false;
}

void YaccParser::flushstk() {
    // The nodes' blocks go back with the arena; only what a node holds outside it (a
    // constant's value once read) is given back one by one.
    while (NCTranslator* n = trans_.deq()) NCTranslator::drop(n);
    while (NCTranslator* n = args_.deq()) NCTranslator::drop(n);
    oid_arcs_.clear();
    oid_mark_ = 0;
    arena_.rewind();
}

void YaccParser::print_token(unsigned long t) {
    std::fprintf(stderr, "%lu", t);
}

int YaccParser::parse() {
    errors_ = 0;
    lex_failed_ = false;
    in_args_ = false;
    int r = ncyyparse(this);
    finalize();
    oid_arcs_.clear();
    oid_mark_ = 0;
    // A report at any point (a lexical error between statements included) fails.
    if (errors_) r = 1;
    return r ? 1 : 0;
}

// Parses only when trans_.fiq() yields nothing; otherwise it returns 0 and leaves the queue as it
// is. After a success the nodes stay in trans_ for the caller, after a failure they are discarded.
// The symbol tables are borrowed for this call, so the pointers are cleared on the way out.
int YaccParser::yparse(DefnSymTab* defs, DefnSymTab* globals, char declare) {
    defs_ = defs;
    globals_ = globals;
    declare_ = declare;
    labels_ = 1;
    in_args_ = false;
    int r = 0;
    if (!trans_.fiq()) {
        r = parse();
        if (r) flushstk();
    }
    defs_ = nullptr;
    globals_ = nullptr;
    declare_ = 1;
    return r;
}

// Once lex_failed_ is set the failure is only counted, so a lexical error is not followed by a
// second message about the same place.
void YaccParser::syntax_error(const char* text) {
    if (lex_failed_)
        ++errors_;
    else
        report(text);
}

void YaccParser::report(const char* text) {
    ++errors_;
    error(text);
}

// Holds an operand back in args_ while an argument list is being read, so that act_builtin can
// count the arguments before they join the translation.
void YaccParser::append(NCTranslator* node) {
    if (in_args_)
        args_.enq(node);
    else
        trans_.enq(node);
}

void YaccParser::format_err(NCBytes name, const char* message) {
    std::string n(name.substr(0, 256));
    n += ':';
    n += message;
    report(n.c_str());
}

bool YaccParser::act_eos() {
    trans_.enq(make<NCTransEos>());
    return true;
}

bool YaccParser::act_operator(int code) {
    auto* node = make<NCTransOperator>(static_cast<OpType>(code));
    trans_.enq(node);
    return node->op() != nullptr;
}

NCTransControl* YaccParser::act_control(ControlType type) {
    auto* node = make<NCTransControl>(type);
    trans_.enq(node);
    return node;
}

NCTransGotoLabel* YaccParser::act_goto_label() {
    // "L<n>", n from 1 up.
    auto* node = make<NCTransGotoLabel>(labels_++);
    trans_.enq(node);
    return node;
}

bool YaccParser::act_constant(const NCLexeme& c) {
    append(make<NCTransConstant>(c));
    return true;
}

// Resolves a variable to its table index and queues it. With declare_ set the name is entered in
// defs_, otherwise it must already be there. While a foreach over the name is open its entry is
// marked, and using it as an lvalue is refused; reading it is allowed.
bool YaccParser::act_variable(NCBytes name, char lvalue) {
    if (!defs_) {
        format_err(name, "Variable not declared.");
        return false;
    }
    SamplesTable* entry = declare_ ? defs_->enter_variable(name) : defs_->lookup_variable(name);
    if (declare_ && !entry) {
        format_err(name, "Cannot create symbol entry.");
        return false;
    }
    if (!entry) {
        format_err(name, "Variable not declared.");
        return false;
    }
    if (lvalue && entry->is_for_var()) {
        format_err(name, "Iteration variable cannot be used as lvalue within block.");
        return false;
    }
    long index = entry->tindex();
    // Here -2 means an ordinary variable, -1 an alias whose target is not available, and other
    // values a usable alias. An alias without a target is removed from defs_ before the error is
    // reported.
    long alias = entry->is_alias() ? defs_->alias_target(*entry) : -2;
    if (alias == -1) {
        defs_->delete_variable(name);
        format_err(name, "Attribute alias not initialized.");
        return false;
    }
    if (alias != -2) {
        // An alias stands for the name its first sample holds: that name's global entry.
        index = globals_ ? globals_->create_table((*entry)[0]) : -1;
        if (index == -1) {
            format_err(name, "Cannot create symbol entry.");
            return false;
        }
    }
    auto* node = make<NCTransVariable>(name, lvalue);
    node->set_index(index);
    append(node);
    return true;
}

// Resolves a label to an object identifier. With document FOO and label bar the text looked up is
// "FOO":bar, quotes included. The encoded identifier must get an entry in both defs_ and globals_,
// but the node records only the index in defs_.
NCTransLabel* YaccParser::act_label(NCBytes label, const NCBytes* document) {
    std::string name(label);
    if (document) name = "\"" + std::string(*document) + "\":" + name;
    Oid oid;
    if (!nclookup_oid(DataUnit(name.data()), oid)) {
        report(formatted(" Unable to lookup oid:%s.", name).c_str());
        return nullptr;
    }
    Asn1Value key;
    bool ok = false;
    try {
        ok = key.encode_oid(TAG_OID, oid);
    } catch (ExceptionType* e) {
        delete e;
    }
    Asn1Type type = ok ? nclookup_type(key) : Asn1Type();
    long index = ok && defs_ ? defs_->create_table(key, 1, type) : -1;
    long global = ok && globals_ ? globals_->create_table(key, 1, type) : -1;
    if (index == -1 || global == -1) {
        format_err(label, "Cannot create symbol entry.");
        return nullptr;
    }
    auto* node = make<NCTransLabel>(document, label);
    node->set_index(index);
    append(node);
    return node;
}

// With check_count set, the operands collected in args_ must match the count the builtin asks for.
// On a match they move to trans_ ahead of the builtin: strcat($a, $b) is queued as a, b, strcat.
// On a mismatch they are dropped, so they cannot slip into the next call's list.
bool YaccParser::act_builtin(const BuiltinData& bd, bool check_count) {
    if (!bd.op) return false;
    auto* node = make<NCTransBuiltin>(bd.op, bd.text(), bd.number);
    if (check_count) {
        if (node->num_args() != static_cast<unsigned long>(args_.nmq())) {
            NCTranslator::drop(node);
            while (NCTranslator* a = args_.deq()) NCTranslator::drop(a);
            report("Invalid number of arguments.");
            return false;
        }
        while (NCTranslator* a = args_.deq()) trans_.enq(a);
    }
    trans_.enq(node);
    return true;
}

BuiltinData* YaccParser::act_assign_builtin() {
    NCERegisterBuiltin* entry = nullptr;
    if (!NCERegisterBuiltin::find(duassign, entry)) {
        nc_deb.print("Assignment Operator not present.\n");
        report("Assignment Operator not present.");
        return nullptr;
    }
    return keep(BuiltinData{entry->new_operator(), nce_detail::chars(duassign),
                            static_cast<std::uint32_t>(duassign.size()), entry->Id()});
}

// Ends a block with a jump and, right after it, the label it aims at. The nodes go back in a heap
// record that the caller owns, so the jump can still be given another target.
BlockLabels* YaccParser::act_block_end(NCTransGotoLabel* start) {
    auto* b = new BlockLabels;
    b->start = start;
    b->jump = act_control(CT_GOTO);
    b->end = act_goto_label();
    b->jump->SetGotoLoc(b->end);
    return b;
}

// Opens a loop by marking the variable's entry and queuing the foreach node. The mark is tested
// first, so a nested loop over the same name is refused, and it is set only after the checks pass,
// so a failure leaves no new mark behind.
ForeachInfo* YaccParser::act_foreach_start(NCBytes var) {
    SamplesTable* entry = defs_ ? defs_->lookup_variable(var) : nullptr;
    if (entry && entry->is_for_var()) {
        format_err(var, "Iteration variable cannot be used as lvalue within block.");
        return nullptr;
    }
    if (defs_ && declare_) {
        entry = defs_->enter_variable(var);
        if (!entry) {
            format_err(var, "Cannot create symbol entry.");
            return nullptr;
        }
    }
    if (!entry) {
        format_err(var, "Variable not declared.");
        return nullptr;
    }
    entry->set_for_var(1);
    auto* fi = new ForeachInfo;
    fi->name = var;
    fi->node = make<NCTransForeach>(var);
    trans_.enq(fi->node);
    return fi;
}

// Closes the loop. The queue then reads foreach, body, jump back to the foreach, label, and the
// foreach node's own target is that label. The mark is lifted, so the name can be assigned again
// after the loop. fi itself is not freed here.
void YaccParser::act_foreach_end(ForeachInfo* fi) {
    drop_foreach(fi);
    NCTransControl* back = act_control(CT_GOTO);
    back->SetGotoLoc(fi->node);
    fi->node->SetGotoLoc(act_goto_label());
}

void YaccParser::drop_foreach(ForeachInfo* fi) {
    if (!fi || !defs_) return;
    if (SamplesTable* e = defs_->lookup_variable(fi->name)) e->set_for_var(0);
}

void YaccParser::act_oid_mark() {
    oid_mark_ = oid_arcs_.size();
}

void YaccParser::act_oid_push(const NCLexeme& next) {
    oid_arcs_.push_back(next.i);
}

// The first number comes as the argument and the rest from oid_arcs_, above the mark set when the
// list began. For { 1 3 6 } the argument is 1 and the array holds 3 and 6. The array is cut back
// to the mark on failure too, so no number reaches the next list.
NCConstValues* YaccParser::act_oid_build(const NCLexeme& first) {
    // The braced list as the value-notation parser writes it: [12] { [2] n, ... }.
    Asn1Value result;
    try {
        Asn1Value list;
        bool ok = list.start_construct(TAG_CONT(12), 0);
        auto add = [&](long n) {
            Asn1Value c;
            return c.encode_int(TAG_CONT(2), n) && list.add_component(c);
        };
        ok = ok && add(first.i);
        for (std::size_t k = oid_mark_; ok && k < oid_arcs_.size(); ++k) ok = add(oid_arcs_[k]);
        if (ok) result = nc_oid_type.determine_real_val(list, 0, 0);
    } catch (ExceptionType* e) {
        delete e;
        result = Asn1Value();
    }
    oid_arcs_.resize(oid_mark_);
    if (!result) {
        report(" Invalid object identifier.");
        return nullptr;
    }
    return new NCConstValues(result, NCK_OID);
}

// ---- NCTextParser: the lexer

namespace {

const char kMinusText[] = "Minus should be surrounded by spaces.";

const NCTextParser::_kwtable kKeywords[] = {
    {"and", TK_AND}, {"else", TK_ELSE}, {"false", TK_FALSE}, {"foreach", TK_FOREACH},
    {"if", TK_IF},   {"in", TK_IN},     {"not", TK_NOT},     {"null", TK_NULL},
    {"or", TK_OR},   {"true", TK_TRUE}, {"while", TK_WHILE},
};

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r';
}
bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - '0';
}

}  // namespace

const char NCTextParser::delimiters[] = "=+-*/%<>();,'\"! \t\n";

// Zero is excluded explicitly, because strchr would find the string's closing zero and count it as
// a delimiter. The end of input, -1, is not a delimiter either, so callers test for it themselves.
char NCTextParser::is_delimiter(int c) {
    return c > 0 && c < 128 && std::strchr(delimiters, c) != nullptr;
}

// Returns -1, 0 or 1. With ignore_case letters compare in upper case, which puts '_' after them;
// without it '_' falls before the lower-case ones. A table must therefore be sorted under the
// setting it is searched with.
int NCTextParser::caseicmp(const char* a, const char* b, char ignore_case) {
    for (;; ++a, ++b) {
        int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (ignore_case) {
            x = std::toupper(x);
            y = std::toupper(y);
        }
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

// Binary search, so the table must be sorted as caseicmp orders it. Among 11 entries the first
// probe is index 5, the next 2 or 8. An absent word or an empty table gives -1.
int NCTextParser::lookup(const char* word, const _kwtable* table, unsigned long count,
                         char ignore_case) {
    unsigned long lo = 0, hi = count;
    while (lo < hi) {
        unsigned long mid = lo + (hi - lo) / 2;
        int c = caseicmp(word, table[mid].text, ignore_case);
        if (c == 0) return table[mid].token;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

// Looks among the builtins first, then among the action templates, so a builtin wins when the
// names are equal. A template is called through the operator registered as duexternal, and the
// number passed along is the template's own Id. A null op tells word_token that the word is
// neither.
BuiltinData NCTextParser::lookup_builtins(NCBytes word) {
    BuiltinData none{nullptr, nullptr, 0, 0};
    NCERegisterBuiltin* entry = NCERegisterBuiltin::find(word);
    if (entry) return BuiltinData{entry->new_operator(word), word.data(),
                                  static_cast<std::uint32_t>(word.size()), entry->Id()};
    NCEActionTemplate* tmpl = nullptr;
    DataUnit name(word.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(word.data())));
    if (!NCEActionTemplate::findTemplate(name, tmpl)) return none;
    NCERegisterBuiltin* external = nullptr;
    if (!NCERegisterBuiltin::find(duexternal, external)) {
        nc_deb.print("External Operator not present.\n");
        return none;
    }
    return BuiltinData{external->new_operator(name), word.data(),
                       static_cast<std::uint32_t>(word.size()), tmpl->Id()};
}

void NCTextParser::reset_lexer() {
    pushed_ = false;
    pushback_ = 0;
    line_ = 1;
    column_ = 0;
    prev_column_ = 0;
}

int NCTextParser::yparse(DefnSymTab* defs, DefnSymTab* globals, char declare) {
    reset_lexer();
    return YaccParser::yparse(defs, globals, declare);
}

void NCTextParser::error(const char* text) {
    std::fprintf(stderr, "Line %ld, Column %ld: %s\n", line_, column_, text);
}

// There is one pushback slot, so a second character returned before the next read would overwrite
// the first. Going back over a newline restores the column kept in prev_column_.
void NCTextParser::UNGET(int c) {
    pushed_ = true;
    pushback_ = c;
    if (c == '\n') {
        --line_;
        column_ = prev_column_;
    } else {
        --column_;
    }
}

int NCTextParser::illegal(int c, const char* suffix) {
    char msg[160];
    if (c >= 0 && c < 128 && std::isprint(c))
        std::snprintf(msg, sizeof msg, "Illegal character%s: '%c'", suffix, c);
    else  // a byte above 127 as its own octal digits; the end of input as \777
        std::snprintf(msg, sizeof msg, "Illegal character%s: '\\%03o'", suffix,
                      static_cast<unsigned>(c < 0 ? 0777 : c));
    lex_report(msg);
    return -1;
}

// Chooses the token by the first character after white space. Operators need at most one character
// of look-ahead: '<' followed by '=' is TK_LE, otherwise the second character goes back and the
// token is TK_LT. A result of -1 stands both for the end of input and for a failure already
// reported.
int NCTextParser::lex() {
    // Keeps the last white space skipped, 0 if none, so the '-' case can tell whether a blank came
    // right before it; a tab or newline there does not count.
    int c, last_ws = 0;
    while (is_space(c = GETCHAR())) last_ws = c;
    if (c == -1) return -1;
    if (is_alpha(c)) return lex_word(c);
    if (c == '$') return lex_variable();
    if (is_digit(c) || c == '.') return lex_number(c);
    if (c == '"') return lex_string();
    int d;
    switch (c) {
        case '=':
            if ((d = GETCHAR()) == '=') return TK_EQ;
            UNGET(d);
            return TK_ASSIGN;
        case '<':
            if ((d = GETCHAR()) == '=') return TK_LE;
            UNGET(d);
            return TK_LT;
        case '>':
            if ((d = GETCHAR()) == '=') return TK_GE;
            UNGET(d);
            return TK_GT;
        case '!':
            if ((d = GETCHAR()) == '=') return TK_NE;
            return illegal(d, "");
        case '-':
            // Words may hold '-': a minus stands alone, with a space on either side.
            if (last_ws != ' ') return illegal('-', kMinusText);
            if ((d = GETCHAR()) != ' ') return illegal(d, kMinusText);
            return TK_MINUS;
        case '%':
            return TK_MODULO;
        case '&':
            return TK_AMPERSAND;
        case '(':
            return TK_LPAREN;
        case ')':
            return TK_RPAREN;
        case '*':
            return TK_TIMES;
        case '+':
            return TK_PLUS;
        case ',':
            return TK_COMMA;
        case '/':
            return TK_DIVIDE;
        case ':':
            return TK_COLON;
        case ';':
            return TK_SEMICOLON;
        case '^':
            return TK_CARET;
        case '{':
            return TK_LBRACE;
        case '|':
            return TK_BAR;
        case '}':
            return TK_RBRACE;
        case '~':
            return TK_TILDE;
        default:
            return illegal(c, "");
    }
}

int NCTextParser::lex_word(int c) {
    if (view_ && !pushed_) {
        // The text is in memory: the word's characters are taken in one piece. Reading
        // the kTokenLimit-th after the first fails, as it does one at a time below.
        // The first character was read already, from the text (a character pushed back
        // is always the one read last).
        const unsigned char* s = view_ - 1;
        const unsigned char* stop = view_end_ - view_ > static_cast<long>(kTokenLimit)
                                        ? view_ + kTokenLimit
                                        : view_end_;
        while (view_ < stop && (is_alpha(*view_) || is_digit(*view_) || *view_ == '-' || *view_ == '_'))
            ++view_;
        column_ += view_ - (s + 1);
        if (view_ == s + 1 + kTokenLimit) {
            lex_report("Too Long in Label Name");
            return -1;
        }
        return word_token(reinterpret_cast<const char*>(s), static_cast<size_t>(view_ - s));
    }
    buf_.assign(1, static_cast<char>(c));
    for (;;) {
        int d = GETCHAR();
        if (!(is_alpha(d) || is_digit(d) || d == '-' || d == '_')) {
            UNGET(d);
            break;
        }
        if (buf_.size() >= kTokenLimit) {
            lex_report("Too Long in Label Name");
            return -1;
        }
        buf_ += static_cast<char>(d);
    }
    return word_token(buf_.data(), buf_.size());
}

// Tries the keywords, then lookup_builtins, and falls back to a label, so a keyword cannot serve
// as a label. The word goes through keep before a pointer to its characters is stored in the
// token, since buf_ is overwritten by later tokens.
int NCTextParser::word_token(const char* s, size_t n) {
    // A keyword in any case: words hold ASCII letters, digits, '-' and '_' only, and no
    // keyword is longer than 7.
    if (n <= 7) {
        char low[8];
        for (size_t i = 0; i < n; ++i)
            low[i] = is_alpha(s[i]) ? static_cast<char>(s[i] | 0x20) : s[i];
        for (const _kwtable& k : kKeywords)
            if (std::strlen(k.text) == n && std::memcmp(k.text, low, n) == 0)
                return k.token;
    }
    NCBytes word = keep(s, n);
    BuiltinData bd = lookup_builtins(word);
    if (bd.op) {
        value_.bd = keep(bd);
        return TK_BUILTIN;
    }
    value_.tok = lexeme(NCK_STRING, 0);
    value_.tok->len = static_cast<std::uint32_t>(word.size());
    value_.tok->bytes = word.data();
    return TK_LABEL;
}

int NCTextParser::name_token(int token, const char* s, size_t n) {
    NCBytes b = keep(s, n);
    value_.tok = lexeme(NCK_STRING, 0);
    value_.tok->len = static_cast<std::uint32_t>(b.size());
    value_.tok->bytes = b.data();
    return token;
}

// Reads the name after the '$', which is not part of it. Unlike words, variable names cannot
// contain '-': in $a-b the name ends at a. The stop lies one character further than in lex_word,
// where the first character has been read beforehand.
int NCTextParser::lex_variable() {
    if (view_ && !pushed_) {
        // In one piece, as lex_word: reading the (kTokenLimit + 1)-th character fails.
        const unsigned char* s = view_;
        const unsigned char* stop = view_end_ - s > static_cast<long>(kTokenLimit)
                                        ? s + kTokenLimit + 1
                                        : view_end_;
        while (view_ < stop && (is_alpha(*view_) || is_digit(*view_) || *view_ == '_')) ++view_;
        column_ += view_ - s;
        if (view_ == s + kTokenLimit + 1) {
            lex_report("Too Long in variable name");
            return -1;
        }
        return name_token(TK_VARIABLE, reinterpret_cast<const char*>(s),
                          static_cast<size_t>(view_ - s));
    }
    buf_.clear();
    for (;;) {
        int d = GETCHAR();
        if (!(is_alpha(d) || is_digit(d) || d == '_')) {
            UNGET(d);
            break;
        }
        if (buf_.size() >= kTokenLimit) {
            lex_report("Too Long in variable name");
            return -1;
        }
        buf_ += static_cast<char>(d);
    }
    return name_token(TK_VARIABLE, buf_.data(), buf_.size());
}

// The first character may make the number a real, the second a real or a hexadecimal, and the loop
// collects the rest up to a delimiter. A single digit is accepted whatever letter follows, so 5a
// gives 5 and then a word, while 55a is an error.
int NCTextParser::lex_number(int c) {
    buf_.assign(1, static_cast<char>(c));
    bool real = c == '.', hex = false, more = true;
    if (!real) {
        int d = GETCHAR();
        if (d == 'x' || d == 'X') {
            hex = true;
        } else if (d == '.') {
            real = true;
        } else if (!is_digit(d)) {
            // Only numbers of two or more characters look at what follows them.
            UNGET(d);
            more = false;
        }
        if (more) buf_ += static_cast<char>(d);
    }
    while (more) {
        int d = GETCHAR();
        if (hex ? is_hex(d) : (is_digit(d) || d == '.')) {
            if (d == '.') {
                if (real) return illegal(d, "");
                real = true;
            }
            if (buf_.size() >= kTokenLimit) {
                lex_report("Too Long");
                return -1;
            }
            buf_ += static_cast<char>(d);
        } else if (d == -1 || is_delimiter(d) || (!hex && d == '}')) {
            // A closing brace is not in delimiters but may directly follow a decimal, as the last
            // number of a braced list can: { 1 3 61}.
            UNGET(d);
            break;
        } else {
            return illegal(d, "");
        }
    }
    if (real) {
        double x = std::strtod(buf_.c_str(), nullptr);
        if (!std::isfinite(x)) {
            lex_report("Real out of range.");
            return -1;
        }
        value_.tok = lexeme(NCK_REAL, 0);
        value_.tok->r = x;
        return TK_REAL;
    }
    // Parsed in 64 bits: decimals must fit a signed 32-bit integer; hexadecimals up to
    // 0xFFFFFFFF keep their 32-bit two's-complement value (masks).
    uint64_t n = 0;
    const uint64_t limit = hex ? 0xFFFFFFFFull : static_cast<uint64_t>(INT32_MAX);
    // The limit is tested after each digit, so n is at most 0xFFFFFFFF before the next step and
    // the 64-bit product cannot overflow, however many digits follow.
    for (size_t i = hex ? 2 : 0; i < buf_.size(); ++i) {
        n = n * (hex ? 16 : 10) + static_cast<uint64_t>(hex_value(buf_[i]));
        if (n > limit) {
            lex_report("Integer out of range.");
            return -1;
        }
    }
    // 0xFFFFFFFF becomes -1 and 0x7FFFFFFF stays 2147483647, while the decimal 2147483648 has
    // already been refused.
    long value = hex ? static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(n)))
                     : static_cast<long>(n);
    value_.tok = lexeme(NCK_INTEGER, value);
    return TK_INTEGER;
}

// A quote right after a backslash belongs to the string: it replaces the backslash already in
// buf_. Backslashes before other characters stay as written. "ab" "cd" gives abcd, and the length
// limit applies to the joined text. Reaching the end of input before the closing quote is an
// error.
int NCTextParser::lex_string() {
    buf_.clear();
    for (;;) {
        int d = GETCHAR();
        if (d == -1) return illegal(d, "");
        if (d == '"') {
            if (!buf_.empty() && buf_.back() == '\\') {
                buf_.back() = '"';
                continue;
            }
            // Literals separated only by whitespace are one string.
            int e;
            while (is_space(e = GETCHAR())) {
            }
            if (e == '"') continue;
            UNGET(e);
            break;
        }
        if (buf_.size() >= kTokenLimit) {
            lex_report("Too Long");
            return -1;
        }
        buf_ += static_cast<char>(d);
    }
    return name_token(TK_STRING, buf_.data(), buf_.size());
}
