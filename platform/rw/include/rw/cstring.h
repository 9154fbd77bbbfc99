// RWCString: a growable byte string (may hold NUL bytes), and RWCSubString, a window onto part
// of one through which that part can be read or replaced.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "rw/defs.h"

class RWCString;
class RWCRegexp;

class RWCSubString {
  public:
    // Replaces the characters the window covers; a null substring ignores assignment.
    RWCSubString& operator=(const char* text);
    RWCSubString& operator=(const RWCString& text);
    RWCSubString& operator=(const RWCSubString& other);
    RWCSubString(const RWCSubString&) = default;

    bool isNull() const { return begin_ == RW_NPOS; }
    size_t start() const { return begin_; }
    size_t length() const { return extent_; }
    std::string_view view() const;

    // Checked access to the i-th character of the window.
    char operator[](size_t i) const;

    void toLower();
    void toUpper();

    friend bool operator==(const RWCSubString& a, const char* b);
    friend bool operator==(const RWCSubString& a, const RWCString& b);

  private:
    friend class RWCString;
    friend class RWCTokenizer;
    RWCSubString(RWCString* str, size_t start, size_t extent)
        : str_(str), begin_(start), extent_(extent) {}

    RWCString* str_;
    size_t begin_;
    size_t extent_;
};

class RWCString {
  public:
    enum caseCompare { exact, ignoreCase };
    enum stripType { leading = 1, trailing = 2, both = 3 };

    RWCString() = default;
    RWCString(const char* s) : s_(s ? s : "") {}  // a null pointer gives the empty string
    RWCString(const char* s, size_t n) : s_(s ? std::string(s, n) : std::string()) {}
    RWCString(const std::string& s) : s_(s) {}
    RWCString(std::string&& s) : s_(std::move(s)) {}
    RWCString(char c, size_t n) : s_(n, c) {}
    RWCString(const RWCSubString& sub) : s_(sub.view()) {}

    const char* data() const { return s_.c_str(); }
    operator const char*() const { return s_.c_str(); }
    size_t length() const { return s_.size(); }
    bool isNull() const { return s_.empty(); }
    const std::string& std() const { return s_; }

    // Checked access: an index at or past the end throws std::out_of_range.
    char& operator[](size_t i);
    char operator[](size_t i) const;

    // Windows: (start, length) throws std::out_of_range when the range leaves the string;
    // a regular expression gives its first match at or after start, or a null substring.
    RWCSubString operator()(size_t start, size_t len);
    const RWCSubString operator()(size_t start, size_t len) const;
    RWCSubString operator()(const RWCRegexp& re, size_t start = 0);
    const RWCSubString operator()(const RWCRegexp& re, size_t start = 0) const;
    RWCSubString subString(const char* pattern, size_t start = 0, caseCompare cmp = exact);
    const RWCSubString subString(const char* pattern, size_t start = 0,
                                 caseCompare cmp = exact) const;
    RWCSubString strip(stripType how = trailing, char c = ' ');
    const RWCSubString strip(stripType how = trailing, char c = ' ') const;

    RWCString& append(const char* s);
    RWCString& append(const char* s, size_t n);
    RWCString& append(const RWCString& s) { return append(s.data(), s.length()); }
    RWCString& append(char c, size_t n = 1);
    RWCString& prepend(const char* s);
    RWCString& prepend(const RWCString& s);
    RWCString& operator+=(const char* s) { return append(s); }
    RWCString& operator+=(const RWCString& s) { return append(s); }
    RWCString& operator+=(char c) { return append(c); }

    // Editing by position; a position past the end throws std::out_of_range.
    RWCString& insert(size_t pos, const RWCString& s);
    RWCString& remove(size_t pos);
    RWCString& remove(size_t pos, size_t n);
    RWCString& replace(size_t pos, size_t n, const char* s);
    RWCString& replace(size_t pos, size_t n, const RWCString& s);

    // Searches return the position of the first match at or after start, or RW_NPOS.
    size_t index(const char* pattern, size_t start = 0, caseCompare cmp = exact) const;
    size_t index(const RWCString& pattern, size_t start = 0, caseCompare cmp = exact) const;
    size_t index(const RWCRegexp& re, size_t* matchLength, size_t start = 0) const;
    size_t index(const RWCRegexp& re, size_t start = 0) const;
    bool contains(const char* pattern, caseCompare cmp = exact) const;
    bool contains(const RWCString& pattern, caseCompare cmp = exact) const;
    size_t first(char c) const { return pos(s_.find(c)); }
    size_t last(char c) const { return pos(s_.rfind(c)); }

    // <0, 0, >0 as the string sorts before, equal to, or after the other.
    int compareTo(const char* s, caseCompare cmp = exact) const;
    int compareTo(const RWCString& s, caseCompare cmp = exact) const;

    unsigned hash(caseCompare cmp = exact) const;
    static unsigned hash(const RWCString& s) { return s.hash(); }

    void toLower();
    void toUpper();

    // Reads one line; the newline is consumed but not stored. With skipWhite the white space
    // before the line (empty lines included) is skipped first.
    std::istream& readLine(std::istream& in, bool skipWhite = true);

    friend bool operator==(const RWCString& a, const RWCString& b) { return a.s_ == b.s_; }
    friend bool operator==(const RWCString& a, const char* b) { return a.s_ == (b ? b : ""); }
    friend auto operator<=>(const RWCString& a, const RWCString& b) { return a.s_ <=> b.s_; }
    friend auto operator<=>(const RWCString& a, const char* b) {
        return a.s_.compare(b ? b : "") <=> 0;
    }
    friend RWCString operator+(const RWCString& a, const RWCString& b) { return a.s_ + b.s_; }
    friend RWCString operator+(const RWCString& a, const char* b) { return a.s_ + (b ? b : ""); }
    friend RWCString operator+(const char* a, const RWCString& b) { return (a ? a : "") + b.s_; }
    friend std::ostream& operator<<(std::ostream& os, const RWCString& s);

  private:
    friend class RWCSubString;
    static size_t pos(size_t p) { return p == std::string::npos ? RW_NPOS : p; }
    void check_range(size_t start, size_t len) const;

    std::string s_;
};
