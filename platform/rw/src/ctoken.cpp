// RWCTokenizer (rw/ctoken.h): tokens separated by runs of delimiter characters.
#include "rw/ctoken.h"

#include <cstring>

RWCSubString RWCTokenizer::operator()(const char* delimiters) {
    if (!delimiters) delimiters = "";
    const std::string& s = str_.std();
    auto is_delim = [&](char c) { return c != '\0' && std::strchr(delimiters, c) != nullptr; };
    size_t b = place_;
    while (b < s.size() && is_delim(s[b])) ++b;
    if (b >= s.size()) {
        place_ = s.size();
        return RWCSubString(&str_, RW_NPOS, 0);  // null substring: no token left
    }
    size_t e = b;
    while (e < s.size() && !is_delim(s[e])) ++e;
    place_ = e;
    return str_(b, e - b);
}
