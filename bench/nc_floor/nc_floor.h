// The floor of the condition language's parse (nc_lang_bench): a hand-written lexer over
// the characters of the text and a bison parser of the same grammar (nc_floor.y) whose
// actions make a plain translation, in the order the language's parser makes its
// translator nodes. It does no more than a plain parser must:
//   - tokens are views of the text (a string literal is copied only when an escape or
//     a join of literals makes its value differ from the text), kept in one array the
//     parse rewinds; the parser's stack holds one int per value;
//   - nodes are small and trivially destructible, bumped from one array that a parse
//     rewinds and never gives back (an arena: nothing is freed node by node);
//   - a variable's name is interned once a parse, in an open-addressing table keyed by
//     the name's bytes, and each occurrence's node holds only its slot;
//   - keywords and builtins are found in one small table built at construction, by the
//     word lower-cased into a buffer on the stack.
// The lexer follows the language's rules (keywords in any case, a minus between spaces,
// strings with \" and literals joined across blanks, decimal, hexadecimal and real
// numbers, builtins by name).
//
//   NcFloor f({"print", "strcat"});
//   if (f.parse(text.data(), text.size())) use(f.nodes);   // valid until the next parse
//
// One thread; the nodes and their views are valid while the text lives and until the
// next parse or reset.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nce/NcOperators.h"

struct NcFloorNode {
    enum Kind : uint8_t {
        kVariable, kInt, kReal, kString, kBool, kNull, kOid, kOperator, kBuiltin, kEos,
        kControl, kLabel, kAttribute,
    };
    Kind kind = kEos;
    uint8_t lvalue = 0;
    int16_t code = 0;  // operator or builtin
    int32_t at = -1;   // a jump's target node, a label's own index, a variable's slot
    uint32_t len = 0;  // of a string's or an attribute label's text
    union {
        long i = 0;
        double r;
        const char* s;  // a string's or an attribute label's text
    };
};

// A token's value: a view of the text (a name, a literal) or a decoded number. The
// parse's tokens are kept in one array (rewound by each parse); the parser's stack holds
// their indexes.
struct NcFloorToken {
    const char* s;
    uint32_t len;
    int16_t kind;
    int16_t code;  // a builtin's
    union {
        long i;
        double r;
    };
};

// The parser's semantic value: one int, written whole by every action (a token's index,
// a node's index or an operator code), so that the stack's copies cost a word each.
union NcFloorValue {
    int tok;
    int at;
    int code;
};

class NcFloor {
  public:
    explicit NcFloor(const std::vector<std::string>& builtins) {
        static const struct {
            const char* w;
            int tok;
        } kKeywords[] = {{"and", 296}, {"else", 290}, {"false", 304}, {"foreach", 293}, {"if", 289}, {"in", 294},
                         {"not", 298}, {"null", 265},  {"or", 297},   {"true", 303},    {"while", 295}};
        for (const auto& k : kKeywords) add_word(k.w, k.tok, 0);
        int n = 0;
        for (const std::string& b : builtins) add_word(b.c_str(), 288, ++n);  // BUILTIN
        assign_builtin = ++n;
        for (int c = 0; c < 256; ++c) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            name_char_[c] = alnum || c == '_';
            word_char_[c] = alnum || c == '_' || c == '-';
            lower_[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        slots_.resize(64);
    }

    // Parses the text into `nodes`; false when it does not parse.
    bool parse(const char* text, size_t n);

    int lex(NcFloorValue& v) {
        const char* const end = end_;
        bool space_before = false;
        while (p_ < end && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r' || *p_ == '\f')) {
            space_before = *p_ == ' ';
            ++p_;
        }
        if (p_ >= end) return 0;
        const char c = *p_;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return word(v);
        if (c == '$') {
            const char* s = ++p_;
            while (p_ < end && name_char_[static_cast<unsigned char>(*p_)]) ++p_;
            v.tok = push(NcFloorNode::kString, s, p_);
            return 286;  // VARIABLE
        }
        if ((c >= '0' && c <= '9') || c == '.') return number(v);
        if (c == '"') return string(v);
        ++p_;
        const char d = p_ < end ? *p_ : 0;
        switch (c) {
            case '=': return d == '=' ? (++p_, 269) : 257;
            case '<': return d == '=' ? (++p_, 276) : 275;
            case '>': return d == '=' ? (++p_, 278) : 277;
            case '!': return d == '=' ? (++p_, 270) : fail();
            case '-': return space_before && d == ' ' ? (++p_, 280) : fail();
            case '%': return 283;
            case '&': return 299;
            case '(': return 285;
            case ')': return 284;
            case '*': return 281;
            case '+': return 279;
            case ',': return 307;
            case '/': return 282;
            case ':': return 305;
            case ';': return 306;
            case '^': return 301;
            case '{': return 291;
            case '|': return 300;
            case '}': return 292;
            case '~': return 302;
            default: return fail();
        }
    }

    // ---- the actions
    NcFloorNode& node(NcFloorNode::Kind k) {
        NcFloorNode& n = nodes.emplace_back();
        n.kind = k;
        return n;
    }
    void op(int code) { node(NcFloorNode::kOperator).code = static_cast<int16_t>(code); }
    int control() {
        node(NcFloorNode::kControl);
        return static_cast<int>(nodes.size() - 1);
    }
    int label() {
        node(NcFloorNode::kLabel).at = static_cast<int32_t>(nodes.size() - 1);
        return static_cast<int>(nodes.size() - 1);
    }
    const NcFloorToken& tok(int index) const { return toks_[static_cast<size_t>(index)]; }
    // A token the grammar makes (true, false, null), or an OID literal's first number.
    int literal(NcFloorNode::Kind kind, long i) {
        const int t = push(kind, nullptr, nullptr);
        toks_.back().i = i;
        return t;
    }
    int retype(int index, NcFloorNode::Kind kind) {
        toks_[static_cast<size_t>(index)].kind = kind;
        return index;
    }
    void variable(int index, bool lvalue) {
        const NcFloorToken& t = tok(index);
        const int32_t slot = intern(t.s, t.len);
        NcFloorNode& n = node(NcFloorNode::kVariable);
        n.at = slot;
        n.lvalue = lvalue;
    }
    void label_ref(int index) {
        const NcFloorToken& t = tok(index);
        NcFloorNode& n = node(NcFloorNode::kAttribute);
        n.s = t.s;
        n.len = t.len;
    }
    void constant(int index) {
        const NcFloorToken& t = tok(index);
        NcFloorNode& n = node(static_cast<NcFloorNode::Kind>(t.kind));
        if (t.kind == NcFloorNode::kString) {
            n.s = t.s;
            n.len = t.len;
        } else if (t.kind == NcFloorNode::kReal) {
            n.r = t.r;
        } else {
            n.i = t.i;
        }
    }
    int foreach(int var) {
        variable(var, true);
        return control();
    }

    // A variable slot's name (a view of the text).
    std::string_view name(int32_t slot) const { return names_[static_cast<size_t>(slot)]; }
    size_t variables() const { return names_.size(); }

    std::vector<NcFloorNode> nodes;
    int assign_builtin = 0;
    bool failed = false;

    void reset(const char* text, size_t n) {
        p_ = text;
        end_ = text + n;
        nodes.clear();  // trivially destructible: the arena is rewound, its room kept
        toks_.clear();
        names_.clear();
        if (++generation_ == 0) {  // empties the intern table without touching it
            slots_.assign(slots_.size(), Slot{});
            generation_ = 1;
        }
        chars_used_ = 0;
        chars_block_ = 0;
        big_.clear();
        failed = false;
    }

  private:
    struct Word {
        char w[16];
        uint8_t len = 0;
        int16_t tok = 0, code = 0;
    };
    struct Slot {
        const char* s = nullptr;
        uint32_t len = 0;
        uint32_t generation = 0;
        int32_t slot = 0;
    };
    static constexpr size_t kWords = 64;   // a power of two, at least twice the words
    static constexpr size_t kChars = 4096;  // bytes of a block of copied string literals

    static uint32_t hash(const char* s, size_t n) {
        uint32_t h = 2166136261u;
        for (size_t k = 0; k < n; ++k) h = (h ^ static_cast<unsigned char>(s[k])) * 16777619u;
        return h;
    }
    // Keeps a token of the text from s to e; its index.
    int push(int kind, const char* s, const char* e) {
        NcFloorToken& t = toks_.emplace_back();
        t.s = s;
        t.len = static_cast<uint32_t>(e - s);
        t.kind = static_cast<int16_t>(kind);
        t.code = 0;
        t.i = 0;
        return static_cast<int>(toks_.size() - 1);
    }
    static bool same(const char* a, const char* b, size_t n) {
        for (size_t k = 0; k < n; ++k)
            if (a[k] != b[k]) return false;
        return true;
    }
    int fail() {
        failed = true;
        return 0;
    }
    void add_word(const char* w, int tok, int code) {
        const size_t n = std::strlen(w);
        if (n >= sizeof(Word::w)) return;  // never matched: words that long are labels
        char low[16];
        for (size_t k = 0; k < n; ++k) low[k] = static_cast<char>(w[k] >= 'A' && w[k] <= 'Z' ? w[k] + 32 : w[k]);
        for (size_t h = hash(low, n) & (kWords - 1);; h = (h + 1) & (kWords - 1)) {
            Word& e = words_[h];
            if (e.len == n && same(e.w, low, n)) return;  // the first of a name holds
            if (e.len == 0) {
                std::memcpy(e.w, low, n);
                e.len = static_cast<uint8_t>(n);
                e.tok = static_cast<int16_t>(tok);
                e.code = static_cast<int16_t>(code);
                return;
            }
        }
    }
    int word(NcFloorValue& v) {
        const char* s = p_;
        char low[16];
        size_t n = 0;
        uint32_t h = 2166136261u;
        for (; p_ < end_ && word_char_[static_cast<unsigned char>(*p_)]; ++p_, ++n) {
            if (n < sizeof low) {
                low[n] = lower_[static_cast<unsigned char>(*p_)];
                h = (h ^ static_cast<unsigned char>(low[n])) * 16777619u;
            }
        }
        if (n < sizeof low) {
            for (size_t k = h & (kWords - 1); words_[k].len; k = (k + 1) & (kWords - 1)) {
                const Word& e = words_[k];
                if (e.len != n || !same(e.w, low, n)) continue;
                if (e.tok != 288) return e.tok;
                v.tok = push(0, s, p_);
                toks_.back().code = e.code;
                return 288;  // BUILTIN
            }
        }
        v.tok = push(NcFloorNode::kString, s, p_);
        return 287;  // LABEL
    }
    int number(NcFloorValue& v) {
        const char* s = p_;
        if (p_ + 1 < end_ && p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) {
            p_ += 2;
            unsigned long x = 0;
            for (; p_ < end_; ++p_) {
                const char c = *p_;
                const int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
                if (d < 0) break;
                x = x * 16 + static_cast<unsigned long>(d);
            }
            v.tok = literal(NcFloorNode::kInt, static_cast<long>(static_cast<int32_t>(x)));
            return 258;
        }
        bool real = false;
        long x = 0;
        while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '.')) {
            if (*p_ == '.') real = true;
            x = x * 10 + (*p_ - '0');
            ++p_;
        }
        if (real) {
            double r = 0;
            std::from_chars(s, p_, r);
            v.tok = push(NcFloorNode::kReal, s, s);
            toks_.back().r = r;
            return 259;
        }
        v.tok = literal(NcFloorNode::kInt, x);
        return 258;
    }
    // A literal is a view of the text unless an escape or a join makes its value differ;
    // then its value is copied into the parse's blocks of characters.
    int string(NcFloorValue& v) {
        const char* start = p_ + 1;
        const char* q = start;
        while (q < end_ && *q != '"' && *q != '\\') ++q;
        if (q < end_ && *q == '"') {
            const char* after = q + 1;
            const char* r = after;
            while (r < end_ && (*r == ' ' || *r == '\t' || *r == '\n' || *r == '\r' || *r == '\f')) ++r;
            if (r >= end_ || *r != '"') {
                p_ = after;
                v.tok = push(NcFloorNode::kString, start, q);
                return 261;
            }
        }
        // The slow way: escapes or literals to join.
        std::string& t = scratch_;
        t.clear();
        for (;;) {
            ++p_;  // the opening quote
            while (p_ < end_ && *p_ != '"') {
                if (*p_ == '\\' && p_ + 1 < end_ && p_[1] == '"') ++p_;
                t += *p_++;
            }
            if (p_ >= end_) return fail();
            ++p_;
            const char* r = p_;
            while (r < end_ && (*r == ' ' || *r == '\t' || *r == '\n' || *r == '\r' || *r == '\f')) ++r;
            if (r < end_ && *r == '"') {
                p_ = r;
                continue;
            }
            break;
        }
        const char* kept = keep(t.data(), t.size());
        v.tok = push(NcFloorNode::kString, kept, kept + t.size());
        return 261;
    }
    // Copies n characters into the parse's blocks (kept until the next parse).
    const char* keep(const char* s, size_t n) {
        if (n > kChars) {
            big_.emplace_back(new char[n]);
            std::memcpy(big_.back().get(), s, n);
            return big_.back().get();
        }
        if (chars_.empty() || chars_used_ + n > kChars) {
            if (!chars_.empty()) ++chars_block_;
            if (chars_block_ == chars_.size()) chars_.emplace_back(new char[kChars]);
            chars_used_ = 0;
        }
        char* at = chars_[chars_block_].get() + chars_used_;
        std::memcpy(at, s, n);
        chars_used_ += n;
        return at;
    }
    // The slot of a variable's name: the same for every occurrence in one parse.
    int32_t intern(const char* s, uint32_t n) {
        const size_t mask = slots_.size() - 1;
        for (size_t k = hash(s, n) & mask;; k = (k + 1) & mask) {
            Slot& e = slots_[k];
            if (e.generation != generation_) {
                e = {s, n, generation_, static_cast<int32_t>(names_.size())};
                names_.emplace_back(s, n);
                if (names_.size() * 2 > slots_.size()) grow();
                return static_cast<int32_t>(names_.size() - 1);
            }
            if (e.len == n && same(e.s, s, n)) return e.slot;
        }
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const Slot& e : old) {
            if (e.generation != generation_) continue;
            size_t k = hash(e.s, e.len) & mask;
            while (slots_[k].generation == generation_) k = (k + 1) & mask;
            slots_[k] = e;
        }
    }

    const char* p_ = nullptr;
    const char* end_ = nullptr;
    Word words_[kWords];
    bool name_char_[256], word_char_[256];
    char lower_[256];
    std::vector<Slot> slots_;
    std::vector<std::string_view> names_;
    std::vector<NcFloorToken> toks_;
    uint32_t generation_ = 1;
    std::string scratch_;
    std::vector<std::unique_ptr<char[]>> chars_, big_;
    size_t chars_used_ = 0, chars_block_ = 0;
};
