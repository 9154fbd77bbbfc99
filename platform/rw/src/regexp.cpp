// RWCRegexp (rw/regexp.h): the classic simple pattern language, matched through POSIX
// extended regular expressions.
#include "rw/regexp.h"

#include <regex.h>

#include <cstring>
#include <string>

struct RWCRegexp::Compiled {
    regex_t re;
    bool compiled = false;
    ~Compiled() {
        if (compiled) regfree(&re);
    }
};

namespace {

// Characters that the POSIX extended syntax treats as operators but ours does not.
bool plain_in_ours(char c) {
    return c == '(' || c == ')' || c == '{' || c == '}' || c == '|';
}

// Rewrites our pattern in the POSIX extended syntax; false when the pattern is malformed.
bool translate(const char* p, std::string& out) {
    size_t n = std::strlen(p);
    bool item_before = false;  // whether a repeat operator has something to apply to
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '\\') {
            if (++i == n) return false;
            char q = p[i];
            if (std::strchr(".[]()*+?{}|^$\\", q)) out += '\\';
            out += q;
            item_before = true;
        } else if (c == '[') {
            size_t j = i + 1;
            if (j < n && p[j] == '^') ++j;
            if (j < n && p[j] == ']') ++j;  // a leading ']' is a member of the class
            while (j < n && p[j] != ']') ++j;
            if (j == n) return false;
            out.append(p + i, j - i + 1);
            i = j;
            item_before = true;
        } else if (plain_in_ours(c)) {
            out += '\\';
            out += c;
            item_before = true;
        } else if (c == '*' || c == '+' || c == '?') {
            if (item_before) {
                out += c;
            } else {  // nothing to repeat: the character stands for itself
                out += '\\';
                out += c;
                item_before = true;
            }
        } else if (c == '^') {
            out += c;
            item_before = false;
        } else {
            out += c;
            item_before = true;
        }
    }
    return true;
}

}  // namespace

RWCRegexp::RWCRegexp(const char* pattern) {
    std::string ere;
    if (!translate(pattern ? pattern : "", ere)) {
        status_ = ILLEGAL;
        return;
    }
    auto c = std::make_shared<Compiled>();
    int rc = regcomp(&c->re, ere.c_str(), REG_EXTENDED);
    if (rc != 0) {
        status_ = rc == REG_ESPACE ? NOMEM : ILLEGAL;
        return;
    }
    c->compiled = true;
    re_ = std::move(c);
}

RWCRegexp::~RWCRegexp() = default;

size_t RWCRegexp::index(const RWCString& s, size_t* matchLength, size_t start) const {
    if (!re_ || start > s.length()) return RW_NPOS;
    regmatch_t m;
    m.rm_so = static_cast<regoff_t>(start);
    m.rm_eo = static_cast<regoff_t>(s.length());
    int flags = REG_STARTEND | (start > 0 ? REG_NOTBOL : 0);
    if (regexec(&re_->re, s.data(), 1, &m, flags) != 0) return RW_NPOS;
    if (matchLength) *matchLength = static_cast<size_t>(m.rm_eo - m.rm_so);
    return static_cast<size_t>(m.rm_so);
}
