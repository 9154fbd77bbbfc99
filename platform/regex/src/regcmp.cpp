// regcmp / regex over the POSIX regcomp / regexec.
//
// The block that regcmp returns holds the expression translated into POSIX extended
// syntax and the map of the "$n" groups, so that it can be released with a plain free.
// regex compiles the translated text on demand and keeps the last few compiled
// expressions of the thread in a small cache.
#include "regcmp.h"

#include <regex.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

__thread const char* __loc1 = nullptr;

namespace {

constexpr char kMagic[4] = {'V', 'X', 'R', 'E'};
constexpr int kMaxRet = 10;

struct Header {
    char magic[4];
    int ngroups;               // groups of the translated expression
    signed char ret[kMaxRet];  // POSIX group number stored by "$n", or -1
    // followed by the translated expression, NUL-terminated
};

bool is_ere_special(char c) {
    return c && std::strchr(".[]()*+?{}|^$\\", c) != nullptr;
}

// Translates into POSIX extended syntax; false when the expression is malformed.
bool translate(const std::string& in, std::string& out, Header& h) {
    int stack[64];
    int depth = 0;
    h.ngroups = 0;
    std::memset(h.ret, -1, sizeof h.ret);
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        char c = in[i];
        switch (c) {
            case '\\':
                if (i + 1 >= n) return false;
                if (is_ere_special(in[i + 1])) out += '\\';
                out += in[i + 1];
                i += 2;
                break;
            case '?':
            case '|':
                out += '\\';
                out += c;
                ++i;
                break;
            case '[': {
                size_t j = i + 1;
                if (j < n && in[j] == '^') ++j;
                if (j < n && in[j] == ']') ++j;
                while (j < n && in[j] != ']') ++j;
                if (j >= n) return false;
                out.append(in, i, j - i + 1);
                i = j + 1;
                break;
            }
            case '{': {
                size_t j = i + 1;
                while (j < n && (std::isdigit(static_cast<unsigned char>(in[j])) || in[j] == ','))
                    ++j;
                if (j >= n || in[j] != '}' || j == i + 1) return false;
                out.append(in, i, j - i + 1);
                i = j + 1;
                break;
            }
            case '(':
                if (depth == 64) return false;
                stack[depth++] = ++h.ngroups;
                out += '(';
                ++i;
                break;
            case ')': {
                if (depth == 0) return false;
                int g = stack[--depth];
                out += ')';
                ++i;
                if (i + 1 < n && in[i] == '$' &&
                    std::isdigit(static_cast<unsigned char>(in[i + 1]))) {
                    h.ret[in[i + 1] - '0'] = static_cast<signed char>(g);
                    i += 2;
                }
                break;
            }
            default:
                out += c;
                ++i;
                break;
        }
    }
    return depth == 0;
}

struct CacheEntry {
    std::string pattern;
    regex_t rx;
    bool used = false;
};

// The last compiled expressions of this thread.
class Cache {
  public:
    ~Cache() {
        for (auto& e : entries_)
            if (e.used) regfree(&e.rx);
    }
    const regex_t* get(const char* pattern) {
        for (auto& e : entries_)
            if (e.used && e.pattern == pattern) return &e.rx;
        CacheEntry& e = entries_[next_];
        next_ = (next_ + 1) % kSize;
        if (e.used) {
            regfree(&e.rx);
            e.used = false;
        }
        if (regcomp(&e.rx, pattern, REG_EXTENDED) != 0) return nullptr;
        e.pattern = pattern;
        e.used = true;
        return &e.rx;
    }

  private:
    static constexpr int kSize = 8;
    CacheEntry entries_[kSize];
    int next_ = 0;
};

thread_local Cache cache;

}  // namespace

extern "C" char* regcmp(const char* string1, ...) {
    std::string in;
    va_list ap;
    va_start(ap, string1);
    for (const char* s = string1; s; s = va_arg(ap, const char*)) in += s;
    va_end(ap);

    Header h;
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    std::string ere;
    if (!translate(in, ere, h)) return nullptr;
    regex_t rx;
    if (regcomp(&rx, ere.c_str(), REG_EXTENDED) != 0) return nullptr;
    regfree(&rx);

    char* block = static_cast<char*>(std::malloc(sizeof(Header) + ere.size() + 1));
    if (!block) return nullptr;
    std::memcpy(block, &h, sizeof h);
    std::memcpy(block + sizeof h, ere.c_str(), ere.size() + 1);
    return block;
}

extern "C" char* regex(const char* re, const char* subject, ...) {
    if (!re || !subject) return nullptr;
    Header h;
    std::memcpy(&h, re, sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return nullptr;
    const regex_t* rx = cache.get(re + sizeof h);
    if (!rx) return nullptr;

    regmatch_t m[kMaxRet + 1 + 64];
    size_t nm = static_cast<size_t>(h.ngroups) + 1;
    if (nm > sizeof m / sizeof m[0]) nm = sizeof m / sizeof m[0];
    if (regexec(rx, subject, nm, m, 0) != 0) return nullptr;
    __loc1 = subject + m[0].rm_so;

    int last = -1;
    for (int k = 0; k < kMaxRet; ++k)
        if (h.ret[k] >= 0) last = k;
    if (last >= 0) {
        va_list ap;
        va_start(ap, subject);
        for (int k = 0; k <= last; ++k) {
            char* buf = va_arg(ap, char*);
            int g = h.ret[k];
            if (g < 0 || !buf) continue;
            if (static_cast<size_t>(g) < nm && m[g].rm_so >= 0) {
                size_t len = static_cast<size_t>(m[g].rm_eo - m[g].rm_so);
                std::memcpy(buf, subject + m[g].rm_so, len);
                buf[len] = '\0';
            } else {
                buf[0] = '\0';
            }
        }
        va_end(ap);
    }
    return const_cast<char*>(subject + m[0].rm_eo);
}
