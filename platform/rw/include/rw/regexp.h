// RWCRegexp: a simple regular expression. The pattern language is the classic one:
// "." any character, "*", "+", "?" repeat the item before, "[...]" and "[^...]" character
// classes, "^" and "$" anchor, "\" quotes the next character. Parentheses, braces and "|"
// are ordinary characters. Matching is leftmost, then longest.
#pragma once

#include <memory>

#include "rw/cstring.h"

class RWCRegexp {
  public:
    enum statVal { OK = 0, ILLEGAL, NOMEM, TOOLONG };

    RWCRegexp(const char* pattern);
    RWCRegexp(const RWCString& pattern) : RWCRegexp(pattern.data()) {}
    RWCRegexp(const RWCRegexp&) = default;
    RWCRegexp& operator=(const RWCRegexp&) = default;
    ~RWCRegexp();

    // OK when the pattern compiled; a pattern that did not compile matches nothing.
    statVal status() const { return status_; }

    // The position of the first match at or after start and its length, or RW_NPOS.
    size_t index(const RWCString& s, size_t* matchLength = nullptr, size_t start = 0) const;

  private:
    struct Compiled;
    std::shared_ptr<const Compiled> re_;
    statVal status_ = OK;
};
