// The parser of the condition language and its lexer.
//
//   NCEYaccGrammar   the abstract parser: parse, yparse, lex, error
//   YaccParser       the LALR(1) automaton (generated from nc_grammar.y) and the actions
//                    that build the translation into its translator list
//   NCTextParser     the lexer over the characters of a text (nextchar)
//
// A parse either succeeds with the translation in the translator list, or fails with
// both lists empty and every failure reported through error().
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nce/NcTranslator.h"

// The semantic value of a token or a nonterminal: one word, so that the automaton's stack
// moves it whole (the records it points to are in the parser's arena).
union NcYYValue {
    NCLexeme* tok;
    BuiltinData* bd;
    NCTransControl* ctl;
    NCTransLabel* lbl;
    NCTransGotoLabel* gl;
    BlockLabels* bl;
    ForeachInfo* fi;
    int code;
};

// Token numbers of the language.
enum NCToken {
    TK_ASSIGN = 257,
    TK_INTEGER = 258,
    TK_REAL = 259,
    TK_STRING = 261,
    TK_NULL = 265,
    TK_EQ = 269,
    TK_NE = 270,
    TK_LT = 275,
    TK_LE = 276,
    TK_GT = 277,
    TK_GE = 278,
    TK_PLUS = 279,
    TK_MINUS = 280,
    TK_TIMES = 281,
    TK_DIVIDE = 282,
    TK_MODULO = 283,
    TK_RPAREN = 284,
    TK_LPAREN = 285,
    TK_VARIABLE = 286,
    TK_LABEL = 287,
    TK_BUILTIN = 288,
    TK_IF = 289,
    TK_ELSE = 290,
    TK_LBRACE = 291,
    TK_RBRACE = 292,
    TK_FOREACH = 293,
    TK_IN = 294,
    TK_WHILE = 295,
    TK_AND = 296,
    TK_OR = 297,
    TK_NOT = 298,
    TK_AMPERSAND = 299,
    TK_BAR = 300,
    TK_CARET = 301,
    TK_TILDE = 302,
    TK_TRUE = 303,
    TK_FALSE = 304,
    TK_COLON = 305,
    TK_SEMICOLON = 306,
    TK_COMMA = 307,
};

class NCEYaccGrammar {
  public:
    virtual int parse() = 0;
    virtual int yparse(DefnSymTab* defs, DefnSymTab* globals, char declare) = 0;
    virtual int lex() = 0;
    virtual void error(const char* text) = 0;
    virtual ~NCEYaccGrammar() = default;
};

class YaccParser : public NCEYaccGrammar {
  public:
    // Deepest automaton stack: it starts at 500 entries and doubles up to this.
    static constexpr long kInitialDepth = 500;
    static constexpr long kMaxDepth = 10000;

    YaccParser();
    ~YaccParser() override;
    YaccParser(const YaccParser&) = delete;
    YaccParser& operator=(const YaccParser&) = delete;

    // Runs the automaton over lex(); 0 accepted, 1 failed (a failure reported through
    // error at any point, the lexer's included, fails the parse).
    int parse() override;
    // Stores the tables and the declare flag and parses, unless the translator list
    // holds a translation (then 0 at once). A failure empties both lists.
    int yparse(DefnSymTab* defs, DefnSymTab* globals, char declare) override;
    // Readies the automaton for a parse; 1 when it was ready already.
    int initialize();
    void finalize();
    // Drops the translation: every node of both lists (and pending parse records), and
    // gives the arena's blocks back.
    void flushstk();
    static void print_token(unsigned long t);

    NCTranslatorQueue& translation() { return trans_; }
    const NCTranslatorQueue& translation() const { return trans_; }
    int arguments_pending() const { return args_.nmq(); }

    // ---- used by the grammar's actions
    // Reports through error() and counts the report.
    void report(const char* text);
    // The automaton's own reports: after a lexical error the automaton only meets the
    // end of the input the lexer made, so the lexer's report stands as the cause.
    void syntax_error(const char* text);
    // The lexer's reports.
    void lex_report(const char* text) {
        lex_failed_ = true;
        report(text);
    }
    NcYYValue take_value() {
        NcYYValue v = value_;
        value_.tok = nullptr;
        return v;
    }
    bool act_eos();
    bool act_operator(int code);
    NCTransControl* act_control(ControlType type);
    NCTransGotoLabel* act_goto_label();
    // A lexeme of the kind with the number, in the arena (true, false, null and object
    // identifiers, which the lexer does not make).
    NCLexeme* lexeme(long kind, long i) {
        auto* l = static_cast<NCLexeme*>(arena_.take(sizeof(NCLexeme)));
        l->kind = static_cast<std::int32_t>(kind);
        l->len = 0;
        l->i = i;
        return l;
    }
    bool act_constant(const NCLexeme& c);
    bool act_variable(NCBytes name, char lvalue);
    NCTransLabel* act_label(NCBytes label, const NCBytes* document);
    bool act_builtin(const BuiltinData& bd, bool check_count);
    // The assignment's builtin (in the arena); null (reported) when it is not registered.
    BuiltinData* act_assign_builtin();
    BlockLabels* act_block_end(NCTransGotoLabel* start);
    ForeachInfo* act_foreach_start(NCBytes var);
    void act_foreach_end(ForeachInfo* fi);
    // Clears the iteration mark of a foreach record dropped by a failed parse.
    void drop_foreach(ForeachInfo* fi);
    void act_oid_mark();
    void act_oid_push(const NCLexeme& next);
    // The object identifier of the first arc and those pushed since the mark; null
    // (reported) when they make none.
    NCConstValues* act_oid_build(const NCLexeme& first);
    void set_in_args(bool on) { in_args_ = on; }

  protected:
    // A new node in the translation's arena.
    template <class Node, class... Args>
    Node* make(Args&&... args) {
        return new (arena_) Node(std::forward<Args>(args)...);
    }
    // A copy of the record in the translation's arena.
    BuiltinData* keep(const BuiltinData& bd) {
        return new (arena_.take(sizeof(BuiltinData))) BuiltinData(bd);
    }
    // A copy of the bytes in the translation's arena, valid until flushstk.
    NCBytes keep(const char* s, std::size_t n) { return arena_.copy(s, n); }

    NcYYValue value_{};  // the value of the last token read
    long errors_ = 0;
    bool lex_failed_ = false;

  private:
    void append(NCTranslator* node);
    void format_err(NCBytes name, const char* message);

    NCTranslatorQueue trans_;
    NCTranslatorQueue args_;
    NCArena arena_;
    std::vector<long> oid_arcs_;  // of the object identifier literal being read
    std::size_t oid_mark_ = 0;
    DefnSymTab* defs_ = nullptr;
    DefnSymTab* globals_ = nullptr;
    char declare_ = 1;
    long labels_ = 1;
    bool in_args_ = false;
    bool ready_ = false;
};

class NCTextParser : public YaccParser {
  public:
    static constexpr unsigned long kTokenLimit = 10240;

    int lex() override;
    // Writes "Line %ld, Column %ld: %s\n" to standard error.
    void error(const char* text) override;
    int yparse(DefnSymTab* defs, DefnSymTab* globals, char declare) override;
    // The next character of the text: a byte 0 to 255, or -1 at the end.
    virtual int nextchar() = 0;

    int GETCHAR() {
        int c;
        if (pushed_) {
            pushed_ = false;
            c = pushback_;
        } else if (view_) {
            c = view_ < view_end_ ? *view_++ : -1;
        } else {
            c = nextchar();
        }
        if (c == '\n') {
            ++line_;
            prev_column_ = column_;
            column_ = 0;
        } else {
            ++column_;
        }
        return c;
    }
    void UNGET(int c);
    long line() const { return line_; }
    long column() const { return column_; }

    static int caseicmp(const char* a, const char* b, char ignore_case);
    struct _kwtable {
        const char* text;
        int token;
    };
    static int lookup(const char* word, const _kwtable* table, unsigned long count,
                      char ignore_case);
    // The builtin (or action template, through "external") of a word, compared without
    // case; op null when none.
    static BuiltinData lookup_builtins(NCBytes word);
    static char is_delimiter(int c);
    static const char delimiters[];

  protected:
    void reset_lexer();
    // Reads the characters from [begin, end) directly instead of through nextchar (a
    // parser that holds its text in memory); null to go back to nextchar. The range must
    // stay valid while it is set.
    void set_view(const unsigned char* begin, const unsigned char* end) {
        view_ = begin;
        view_end_ = end;
    }

  private:
    int lex_word(int c);
    int word_token(const char* s, std::size_t n);  // a keyword, builtin or label
    int lex_variable();
    int lex_number(int c);
    int lex_string();
    int illegal(int c, const char* suffix);
    // A token whose value is the n bytes at s, kept in the arena.
    int name_token(int token, const char* s, std::size_t n);

    const unsigned char* view_ = nullptr;
    const unsigned char* view_end_ = nullptr;
    bool pushed_ = false;
    int pushback_ = 0;
    long line_ = 1;
    long column_ = 0;
    long prev_column_ = 0;
    std::string buf_;
};

// Walks a parser's translation.
class NCTransIter {
  public:
    explicit NCTransIter(YaccParser* p) : q_(p->translation()) {}
    NCTranslator* fiq() const { return q_.fiq(); }
    NCTranslator* niq(NCTranslator* n) const { return n ? q_.niq(n) : nullptr; }
    NCTranslator* piq(NCTranslator* n) const { return n ? q_.piq(n) : nullptr; }

  private:
    NCTranslatorQueue& q_;
};

class YaccIterator {
  public:
    explicit YaccIterator(YaccParser* p) : it_(p) {}
    // The current node, moving to the next; with no current node it moves to the first
    // and answers null.
    NCTranslator* operator()() {
        if (!cur_) {
            cur_ = it_.fiq();
            return nullptr;
        }
        NCTranslator* n = cur_;
        cur_ = it_.niq(cur_);
        return n;
    }

  private:
    NCTransIter it_;
    NCTranslator* cur_ = nullptr;
};
