// The NL_re_comp / NL_re_exec matcher: a pattern is compiled into a compact node
// program that a backtracking matcher interprets with a heap stack of choice points.
//
// Program layout: one check byte, then nodes. A node is an opcode byte, a two-byte
// distance to the next node (high byte first, 0 = none; backwards for BACK), and for
// EXACTLY, ANYOF and ANYBUT a NUL-terminated operand string.

#include "pmi/NLRegex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "pmi/PMIException.h"

namespace {

enum Op : unsigned char {
    END = 0,
    BOL = 1,
    EOL = 2,
    ANY = 3,
    ANYOF = 4,
    ANYBUT = 5,
    BRANCH = 6,
    BACK = 7,
    EXACTLY = 8,
    NOTHING = 9,
    STAR = 10,
    PLUS = 11,
    OPEN = 20,   // OPEN + n, n = 1..9
    CLOSE = 30,  // CLOSE + n
};

constexpr unsigned char kMagic = 0x9C;
constexpr int kNumSub = 10;
constexpr long kMaxProgram = 32767;

// Flags of a compiled piece.
constexpr int WORST = 0;     // nothing known
constexpr int HASWIDTH = 1;  // never matches the empty string
constexpr int SIMPLE = 2;    // one character: fit for STAR and PLUS
constexpr int SPSTART = 4;   // starts with * or ?

const char kMeta[] = "^$.[()|?+*\\";

bool is_mult(char c) {
    return c == '*' || c == '+' || c == '?';
}

struct Regexp {
    const char* startp[kNumSub];
    const char* endp[kNumSub];
    char regstart;        // required first character, or 0
    bool anchored;        // begins with ^ in its only alternative
    const char* regmust;  // literal every match contains, or null
    size_t regmlen;
    long size;  // bytes of program
    unsigned char program[1];
};

// A compile error: the text returned by NL_re_comp.
struct CompileError {
    const char* text;
};

const char* cat(int n) {
    return pmi_cat_text(n);
}

class Compiler {
  public:
    Compiler(const char* pattern, unsigned char* code) : parse_(pattern), code_(code) {
        emit_byte(kMagic);
    }

    long size() const { return pos_; }

    // Compiles the whole pattern; returns the flags of the top level.
    int compile() {
        int flags;
        reg(false, &flags);
        return flags;
    }

  private:
    static constexpr long kNone = -1;

    void fail(const char* text) { throw CompileError{text}; }

    long node(unsigned char op) {
        long ret = pos_;
        if (code_) {
            code_[pos_] = op;
            code_[pos_ + 1] = 0;
            code_[pos_ + 2] = 0;
        }
        pos_ += 3;
        return ret;
    }

    void emit_byte(unsigned char b) {
        if (code_) code_[pos_] = b;
        ++pos_;
    }

    // Inserts an operator node in front of an already emitted operand.
    void insert(unsigned char op, long opnd) {
        if (code_) {
            std::memmove(code_ + opnd + 3, code_ + opnd, static_cast<size_t>(pos_ - opnd));
            code_[opnd] = op;
            code_[opnd + 1] = 0;
            code_[opnd + 2] = 0;
        }
        pos_ += 3;
    }

    long next_of(long p) const {
        int off = (code_[p + 1] << 8) | code_[p + 2];
        if (off == 0) return kNone;
        return code_[p] == BACK ? p - off : p + off;
    }

    // Links the last node of the chain starting at p to val.
    void tail(long p, long val) {
        if (!code_) return;
        long scan = p;
        for (;;) {
            long n = next_of(scan);
            if (n == kNone) break;
            scan = n;
        }
        long off = code_[scan] == BACK ? scan - val : val - scan;
        code_[scan + 1] = static_cast<unsigned char>((off >> 8) & 0xff);
        code_[scan + 2] = static_cast<unsigned char>(off & 0xff);
    }

    // tail() on the operand of a BRANCH node; nothing for other nodes.
    void optail(long p, long val) {
        if (!code_ || code_[p] != BRANCH) return;
        tail(p + 3, val);
    }

    long reg(bool paren, int* flagp) {
        *flagp = HASWIDTH;
        long ret = kNone;
        int parno = 0;
        if (paren) {
            if (npar_ >= kNumSub) fail("too many ()");
            parno = npar_++;
            ret = node(static_cast<unsigned char>(OPEN + parno));
        }
        int flags;
        long br = branch(&flags);
        if (ret != kNone)
            tail(ret, br);
        else
            ret = br;
        if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
        *flagp |= flags & SPSTART;
        while (*parse_ == '|') {
            ++parse_;
            br = branch(&flags);
            tail(ret, br);
            if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
            *flagp |= flags & SPSTART;
        }
        long ender = node(static_cast<unsigned char>(paren ? CLOSE + parno : END));
        tail(ret, ender);
        if (code_) {
            for (long b = ret; b != kNone; b = next_of(b)) optail(b, ender);
        }
        if (paren) {
            if (*parse_++ != ')') fail(cat(241));
        } else if (*parse_ != '\0') {
            // Only a ')' can stop the top level early.
            fail(cat(241));
        }
        return ret;
    }

    long branch(int* flagp) {
        *flagp = WORST;
        long ret = node(BRANCH);
        long chain = kNone;
        while (*parse_ != '\0' && *parse_ != '|' && *parse_ != ')') {
            int flags;
            long latest = piece(&flags);
            *flagp |= flags & HASWIDTH;
            if (chain == kNone)
                *flagp |= flags & SPSTART;
            else
                tail(chain, latest);
            chain = latest;
        }
        if (chain == kNone) node(NOTHING);
        return ret;
    }

    long piece(int* flagp) {
        int flags;
        long ret = atom(&flags);
        char op = *parse_;
        if (!is_mult(op)) {
            *flagp = flags;
            return ret;
        }
        if (!(flags & HASWIDTH) && op != '?') fail("*+ operand could be empty");
        *flagp = op != '+' ? (WORST | SPSTART) : (WORST | HASWIDTH);

        if (op == '*' && (flags & SIMPLE)) {
            insert(STAR, ret);
        } else if (op == '*') {
            // x* becomes a loop: BRANCH(x BACK->BRANCH) BRANCH(NOTHING)
            insert(BRANCH, ret);
            optail(ret, node(BACK));
            optail(ret, ret);
            tail(ret, node(BRANCH));
            tail(ret, node(NOTHING));
        } else if (op == '+' && (flags & SIMPLE)) {
            insert(PLUS, ret);
        } else if (op == '+') {
            // x+ becomes x BRANCH(BACK->x) BRANCH(NOTHING)
            long next = node(BRANCH);
            tail(ret, next);
            tail(node(BACK), ret);
            tail(next, node(BRANCH));
            tail(ret, node(NOTHING));
        } else {
            // x? becomes BRANCH(x) BRANCH(NOTHING)
            insert(BRANCH, ret);
            tail(ret, node(BRANCH));
            long next = node(NOTHING);
            tail(ret, next);
            optail(ret, next);
        }
        ++parse_;
        if (is_mult(*parse_)) fail(cat(243));
        return ret;
    }

    long atom(int* flagp) {
        *flagp = WORST;
        long ret;
        char c = *parse_++;
        switch (c) {
            case '^':
                ret = node(BOL);
                break;
            case '$':
                ret = node(EOL);
                break;
            case '.':
                ret = node(ANY);
                *flagp |= HASWIDTH | SIMPLE;
                break;
            case '[': {
                if (*parse_ == '^') {
                    ret = node(ANYBUT);
                    ++parse_;
                } else {
                    ret = node(ANYOF);
                }
                if (*parse_ == ']' || *parse_ == '-')
                    emit_byte(static_cast<unsigned char>(*parse_++));
                while (*parse_ != '\0' && *parse_ != ']') {
                    if (*parse_ == '-') {
                        ++parse_;
                        if (*parse_ == ']' || *parse_ == '\0') {
                            emit_byte('-');
                        } else {
                            int from = static_cast<unsigned char>(parse_[-2]) + 1;
                            int to = static_cast<unsigned char>(*parse_);
                            if (from > to + 1) fail(cat(244));
                            for (; from <= to; ++from) emit_byte(static_cast<unsigned char>(from));
                            ++parse_;
                        }
                    } else {
                        emit_byte(static_cast<unsigned char>(*parse_++));
                    }
                }
                emit_byte(0);
                if (*parse_ != ']') fail(cat(245));
                ++parse_;
                *flagp |= HASWIDTH | SIMPLE;
                break;
            }
            case '(': {
                int flags;
                ret = reg(true, &flags);
                *flagp |= flags & (HASWIDTH | SPSTART);
                break;
            }
            case '?':
            case '+':
            case '*':
                fail(cat(247));
                return kNone;
            case '\\':
                if (*parse_ == '\0') fail(cat(248));
                ret = node(EXACTLY);
                emit_byte(static_cast<unsigned char>(*parse_++));
                emit_byte(0);
                *flagp |= HASWIDTH | SIMPLE;
                break;
            default: {
                // '\0', '|' and ')' never reach here: branch() stops in front of them.
                --parse_;
                size_t len = std::strcspn(parse_, kMeta);
                char ender = parse_[len];
                if (len > 1 && is_mult(ender)) --len;  // the quantifier takes the last one
                *flagp |= HASWIDTH;
                if (len == 1) *flagp |= SIMPLE;
                ret = node(EXACTLY);
                while (len-- > 0) emit_byte(static_cast<unsigned char>(*parse_++));
                emit_byte(0);
                break;
            }
        }
        return ret;
    }

    const char* parse_;
    unsigned char* code_;  // null while measuring
    long pos_ = 0;
    int npar_ = 1;
};

// Reading a compiled program.
inline unsigned char op_of(const unsigned char* p) {
    return *p;
}
inline const unsigned char* next_node(const unsigned char* p) {
    int off = (p[1] << 8) | p[2];
    if (off == 0) return nullptr;
    return *p == BACK ? p - off : p + off;
}
inline const char* operand(const unsigned char* p) {
    return reinterpret_cast<const char*>(p + 3);
}

// The backtracking matcher. Choice points (the untried alternatives of a BRANCH, the
// counts a STAR or PLUS has yet to give back) are kept on a heap stack instead of the
// call stack, so the length of the subject is limited by memory only. Every loop of the
// program consumes at least one character per iteration (the compiler refuses "*" and
// "+" on operands that can be empty), so the stack holds at most a few entries per node
// per subject character.
class Matcher {
  public:
    Matcher(Regexp* r, const char* bol) : r_(r), bol_(bol) {}

    // True when the program matches from s on; throws std::bad_alloc when the stack of
    // choice points cannot grow.
    bool try_at(const char* s) {
        for (int i = 0; i < kNumSub; ++i) {
            r_->startp[i] = nullptr;
            r_->endp[i] = nullptr;
        }
        input_ = s;
        stack_.clear();
        undo_.clear();
        if (run(r_->program + 1)) {
            r_->startp[0] = s;
            r_->endp[0] = input_;
            return true;
        }
        return false;
    }

  private:
    // A place to resume after a failure.
    struct Choice {
        const unsigned char* node;  // BRANCH: the next alternative; STAR/PLUS: the node
        const char* input;          // BRANCH: where the alternative starts; STAR/PLUS: save
        long count;                 // STAR/PLUS: the count being tried now
        size_t undo;                // undo log length to return to
    };
    // A group position to restore when the path that set it is abandoned.
    struct Undo {
        const char** slot;
        const char* old;
    };

    // Largest count from `from` down to the minimum after which the next character can
    // start what follows the repetition; -1 when there is none.
    static long fit(const char* save, long from, long min, char nextch) {
        for (long no = from; no >= min; --no)
            if (nextch == '\0' || save[no] == nextch) return no;
        return -1;
    }

    static char next_char(const unsigned char* rep) {
        const unsigned char* next = next_node(rep);
        return next && op_of(next) == EXACTLY ? *operand(next) : '\0';
    }

    void set_group(const char** slot) {
        undo_.push_back(Undo{slot, *slot});
        *slot = input_;
    }

    // Runs the program from `prog`; on success input_ is the end of the match.
    bool run(const unsigned char* prog) {
        const unsigned char* scan = prog;
        for (;;) {
            if (step(scan)) return true;
            // The current path failed: resume at the latest choice point.
            for (;;) {
                if (stack_.empty()) return false;
                Choice c = stack_.back();
                stack_.pop_back();
                while (undo_.size() > c.undo) {
                    *undo_.back().slot = undo_.back().old;
                    undo_.pop_back();
                }
                if (op_of(c.node) == BRANCH) {
                    const unsigned char* after = next_node(c.node);
                    if (after && op_of(after) == BRANCH)
                        stack_.push_back(Choice{after, c.input, 0, c.undo});
                    input_ = c.input;
                    scan = c.node + 3;
                    break;
                }
                long min = op_of(c.node) == STAR ? 0 : 1;
                long no = fit(c.input, c.count - 1, min, next_char(c.node));
                if (no < 0) continue;
                stack_.push_back(Choice{c.node, c.input, no, c.undo});
                input_ = c.input + no;
                scan = next_node(c.node);
                break;
            }
        }
    }

    // Follows one path from `scan` until it reaches END (true) or fails (false), pushing
    // a choice point at every place where another way remains.
    bool step(const unsigned char* scan) {
        while (scan) {
            const unsigned char* next = next_node(scan);
            unsigned char op = op_of(scan);
            switch (op) {
                case BOL:
                    if (input_ != bol_) return false;
                    break;
                case EOL:
                    if (*input_ != '\0') return false;
                    break;
                case ANY:
                    if (*input_ == '\0') return false;
                    ++input_;
                    break;
                case EXACTLY: {
                    const char* opnd = operand(scan);
                    if (*opnd != *input_) return false;
                    size_t len = std::strlen(opnd);
                    if (len > 1 && std::strncmp(opnd, input_, len) != 0) return false;
                    input_ += len;
                    break;
                }
                case ANYOF:
                    if (*input_ == '\0' || !std::strchr(operand(scan), *input_)) return false;
                    ++input_;
                    break;
                case ANYBUT:
                    if (*input_ == '\0' || std::strchr(operand(scan), *input_)) return false;
                    ++input_;
                    break;
                case NOTHING:
                case BACK:
                    break;
                case BRANCH:
                    // The later alternatives wait on the stack; the first is entered.
                    if (next && op_of(next) == BRANCH)
                        stack_.push_back(Choice{next, input_, 0, undo_.size()});
                    next = scan + 3;
                    break;
                case STAR:
                case PLUS: {
                    long min = op == STAR ? 0 : 1;
                    const char* save = input_;
                    long no = fit(save, repeat(scan + 3), min, next_char(scan));
                    if (no < 0) return false;
                    stack_.push_back(Choice{scan, save, no, undo_.size()});
                    input_ = save + no;
                    break;
                }
                case END:
                    return true;
                default:
                    if (op > OPEN && op < OPEN + kNumSub) {
                        set_group(&r_->startp[op - OPEN]);
                        break;
                    }
                    if (op > CLOSE && op < CLOSE + kNumSub) {
                        set_group(&r_->endp[op - CLOSE]);
                        break;
                    }
                    return false;  // not a node of ours
            }
            scan = next;
        }
        return false;
    }

    // How many characters from input_ on the one-character node p matches.
    long repeat(const unsigned char* p) {
        const char* s = input_;
        const char* opnd = operand(p);
        switch (op_of(p)) {
            case ANY:
                s += std::strlen(s);
                break;
            case EXACTLY:
                while (*s != '\0' && *opnd == *s) ++s;
                break;
            case ANYOF:
                while (*s != '\0' && std::strchr(opnd, *s)) ++s;
                break;
            case ANYBUT:
                while (*s != '\0' && !std::strchr(opnd, *s)) ++s;
                break;
            default:
                break;
        }
        long count = s - input_;
        input_ = s;
        return count;
    }

    Regexp* r_;
    const char* bol_;
    const char* input_ = nullptr;
    std::vector<Choice> stack_;
    std::vector<Undo> undo_;
};

std::mutex g_re_lock;
Regexp* g_current = nullptr;

// The compiled expression, or the error text.
Regexp* compile(const char* pattern, const char** error) {
    long size;
    int flags;
    try {
        Compiler measure(pattern, nullptr);
        flags = measure.compile();
        size = measure.size();
    } catch (const CompileError& e) {
        *error = e.text;
        return nullptr;
    }
    if (size >= kMaxProgram) {
        *error = cat(240);
        return nullptr;
    }
    void* mem = std::malloc(sizeof(Regexp) + static_cast<size_t>(size));
    if (!mem) {
        *error = "out of space";
        return nullptr;
    }
    Regexp* r = static_cast<Regexp*>(mem);
    std::memset(r, 0, sizeof(Regexp));
    r->size = size;
    try {
        Compiler emit(pattern, r->program);
        emit.compile();
    } catch (const CompileError& e) {
        // The second pass sees the same pattern as the first.
        std::free(r);
        *error = e.text;
        return nullptr;
    }

    const unsigned char* scan = r->program + 1;  // the first BRANCH
    if (op_of(next_node(scan)) == END) {         // only one top-level alternative
        const unsigned char* first = scan + 3;
        if (op_of(first) == EXACTLY)
            r->regstart = *operand(first);
        else if (op_of(first) == BOL)
            r->anchored = true;
        // A required literal is worth searching for only when the alternative starts
        // with a * or ? piece (otherwise the first character does the filtering).
        const char* longest = nullptr;
        size_t len = 0;
        if (flags & SPSTART) {
            for (const unsigned char* s = first; s; s = next_node(s)) {
                if (op_of(s) == EXACTLY && std::strlen(operand(s)) >= len) {
                    longest = operand(s);
                    len = std::strlen(longest);
                }
            }
            r->regmust = longest;
            r->regmlen = len;
        }
    }
    return r;
}

}  // namespace

extern "C" char* NL_re_comp(const char* pattern) {
    std::lock_guard<std::mutex> lk(g_re_lock);
    if (pattern == nullptr || *pattern == '\0') {
        if (g_current) return nullptr;
        return const_cast<char*>(cat(259));
    }
    std::free(g_current);
    g_current = nullptr;
    const char* error = nullptr;
    g_current = compile(pattern, &error);
    return g_current ? nullptr : const_cast<char*>(error);
}

extern "C" int NL_re_exec(const char* subject) {
    std::lock_guard<std::mutex> lk(g_re_lock);
    if (g_current == nullptr) {
        std::fprintf(stderr, "%s\n", cat(260));
        return -1;
    }
    if (subject == nullptr) {
        std::fprintf(stderr, "%s\n", cat(261));
        return 0;
    }
    Regexp* r = g_current;
    if (r->program[0] != kMagic) {
        std::fprintf(stderr, "%s\n", cat(260));
        return -1;
    }
    if (r->regmust) {
        bool found = false;
        for (const char* s = std::strchr(subject, r->regmust[0]); s;
             s = std::strchr(s + 1, r->regmust[0])) {
            if (std::strncmp(s, r->regmust, r->regmlen) == 0) {
                found = true;
                break;
            }
        }
        if (!found) return 0;
    }
    Matcher m(r, subject);
    auto search = [&] {
        if (r->anchored) return m.try_at(subject);
        if (r->regstart != '\0') {
            for (const char* s = std::strchr(subject, r->regstart); s;
                 s = std::strchr(s + 1, r->regstart)) {
                if (m.try_at(s)) return true;
            }
            return false;
        }
        const char* s = subject;
        do {
            if (m.try_at(s)) return true;
        } while (*s++ != '\0');
        return false;
    };
    try {
        return search() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        // Neither answer would be known to be right.
        std::fprintf(stderr, "%s\n", "Out of memory while matching");
        return -1;
    }
}
