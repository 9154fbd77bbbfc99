// The floor of the condition language's parse (nc_lang_bench): a hand-written lexer over
// the characters of the text and a bison parser of the same grammar (nc_floor.y) whose
// actions make a plain translation: one vector of plain nodes, in the order the language's
// parser makes its translator nodes. The lexer follows the language's rules (keywords in
// any case, a minus between spaces, strings with \" and literals joined across blanks,
// decimal, hexadecimal and real numbers, builtins by name).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nce/NcOperators.h"

struct NcFloorNode {
    enum Kind {
        kVariable, kInt, kReal, kString, kBool, kNull, kOid, kOperator, kBuiltin, kEos,
        kControl, kLabel, kAttribute,
    };
    Kind kind = kEos;
    int code = 0;     // operator or builtin
    int target = -1;  // a jump's target node, a label's own index
    long slot = -1;   // a variable's slot
    long i = 0;
    double r = 0;
    std::string text;
};

struct NcFloorToken {
    int kind;
    long i;
    double r;
    const char* s;
    uint32_t len;
    int code;
};

union NcFloorValue {
    NcFloorToken tok;
    int at;
    int code;
};

class NcFloor {
  public:
    explicit NcFloor(const std::vector<std::string>& builtins) {
        int n = 0;
        for (const std::string& b : builtins) builtins_[lower(b)] = ++n;
        assign_builtin = ++n;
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
            while (p_ < end && (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_')) ++p_;
            v.tok = {NcFloorNode::kString, 0, 0, s, static_cast<uint32_t>(p_ - s), 0};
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
        nodes.emplace_back();
        nodes.back().kind = k;
        return nodes.back();
    }
    void op(int code) { node(NcFloorNode::kOperator).code = code; }
    int control() {
        node(NcFloorNode::kControl);
        return static_cast<int>(nodes.size() - 1);
    }
    int label() {
        node(NcFloorNode::kLabel).target = static_cast<int>(nodes.size() - 1);
        return static_cast<int>(nodes.size() - 1);
    }
    void variable(const NcFloorToken& t, bool lvalue) {
        std::string name(t.s, t.len);
        auto it = slots_.try_emplace(name, static_cast<long>(slots_.size())).first;
        NcFloorNode& n = node(NcFloorNode::kVariable);
        n.slot = it->second;
        n.code = lvalue;
        n.text = std::move(name);
    }
    void label_ref(const NcFloorToken& t) { node(NcFloorNode::kAttribute).text.assign(t.s, t.len); }
    void constant(const NcFloorToken& t) {
        NcFloorNode& n = node(static_cast<NcFloorNode::Kind>(t.kind));
        n.i = t.i;
        n.r = t.r;
        if (t.kind == NcFloorNode::kString) n.text.assign(t.s, t.len);
    }
    int foreach(const NcFloorToken& var) {
        variable(var, true);
        return control();
    }

    std::vector<NcFloorNode> nodes;
    int assign_builtin = 0;
    bool failed = false;

  private:
    static std::string lower(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    int fail() {
        failed = true;
        return 0;
    }
    int word(NcFloorValue& v) {
        const char* s = p_;
        while (p_ < end_ && (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '_')) ++p_;
        const size_t n = static_cast<size_t>(p_ - s);
        char low[16];
        if (n < sizeof low) {
            for (size_t k = 0; k < n; ++k) low[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
            static const struct {
                const char* w;
                int tok;
            } kw[] = {{"and", 296}, {"else", 290}, {"false", 304}, {"foreach", 293}, {"if", 289}, {"in", 294},
                      {"not", 298}, {"null", 265},  {"or", 297},   {"true", 303},    {"while", 295}};
            std::string_view w(low, n);
            for (const auto& k : kw)
                if (w == k.w) return k.tok;
            word_.assign(low, n);
            auto b = builtins_.find(word_);
            if (b != builtins_.end()) {
                v.tok = {0, 0, 0, s, static_cast<uint32_t>(n), b->second};
                return 288;  // BUILTIN
            }
        }
        v.tok = {NcFloorNode::kString, 0, 0, s, static_cast<uint32_t>(n), 0};
        return 287;  // LABEL
    }
    int number(NcFloorValue& v) {
        const char* s = p_;
        if (p_ + 1 < end_ && p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) {
            p_ += 2;
            unsigned long x = 0;
            while (p_ < end_ && std::isxdigit(static_cast<unsigned char>(*p_)))
                x = x * 16 + static_cast<unsigned long>(*p_ <= '9' ? *p_ - '0' : (*p_ | 0x20) - 'a' + 10), ++p_;
            v.tok = {NcFloorNode::kInt, static_cast<long>(static_cast<int32_t>(x)), 0, s, 0, 0};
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
            v.tok = {NcFloorNode::kReal, 0, std::strtod(std::string(s, p_).c_str(), nullptr), s, 0, 0};
            return 259;
        }
        v.tok = {NcFloorNode::kInt, x, 0, s, 0, 0};
        return 258;
    }
    int string(NcFloorValue& v) {
        text_.clear();
        for (;;) {
            ++p_;  // the opening quote
            while (p_ < end_ && *p_ != '"') {
                if (*p_ == '\\' && p_ + 1 < end_ && p_[1] == '"') ++p_;
                text_ += *p_++;
            }
            if (p_ >= end_) return fail();
            ++p_;
            const char* q = p_;
            while (q < end_ && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == '\f')) ++q;
            if (q < end_ && *q == '"') {
                p_ = q;
                continue;
            }
            break;
        }
        v.tok = {NcFloorNode::kString, 0, 0, text_.data(), static_cast<uint32_t>(text_.size()), 0};
        return 261;
    }

    const char* p_ = nullptr;
    const char* end_ = nullptr;
    std::string word_, text_;
    std::unordered_map<std::string, int> builtins_;
    std::unordered_map<std::string, long> slots_;

  public:
    void reset(const char* text, size_t n) {
        p_ = text;
        end_ = text + n;
        nodes.clear();
        slots_.clear();
        failed = false;
    }
};
