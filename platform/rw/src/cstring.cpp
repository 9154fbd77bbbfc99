// RWCString and RWCSubString (rw/cstring.h): a growable byte string and a window onto part
// of one.
#include "rw/cstring.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <ostream>
#include <stdexcept>

#include "rw/regexp.h"

namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string folded(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), lower);
    return r;
}

}  // namespace

// ---- RWCSubString

std::string_view RWCSubString::view() const {
    if (isNull()) return {};
    return std::string_view(str_->s_).substr(begin_, extent_);
}

RWCSubString& RWCSubString::operator=(const char* text) {
    if (!isNull()) {
        std::string t(text ? text : "");
        str_->s_.replace(begin_, extent_, t);
        extent_ = t.size();
    }
    return *this;
}

RWCSubString& RWCSubString::operator=(const RWCString& text) {
    if (!isNull()) {
        std::string t(text.s_);  // copy first: the text may be the string this window is on
        str_->s_.replace(begin_, extent_, t);
        extent_ = t.size();
    }
    return *this;
}

RWCSubString& RWCSubString::operator=(const RWCSubString& other) {
    if (this != &other) *this = RWCString(other);
    return *this;
}

char RWCSubString::operator[](size_t i) const {
    if (i >= extent_) throw std::out_of_range("RWCSubString: index out of range");
    return str_->s_[begin_ + i];
}

void RWCSubString::toLower() {
    if (isNull()) return;
    auto b = str_->s_.begin() + static_cast<std::ptrdiff_t>(begin_);
    std::transform(b, b + static_cast<std::ptrdiff_t>(extent_), b, lower);
}

void RWCSubString::toUpper() {
    if (isNull()) return;
    auto b = str_->s_.begin() + static_cast<std::ptrdiff_t>(begin_);
    std::transform(b, b + static_cast<std::ptrdiff_t>(extent_), b, upper);
}

bool operator==(const RWCSubString& a, const char* b) {
    return a.view() == (b ? b : "");
}
bool operator==(const RWCSubString& a, const RWCString& b) {
    return a.view() == b.std();
}

// ---- RWCString

void RWCString::check_range(size_t start, size_t len) const {
    if (start > s_.size() || len > s_.size() - start)
        throw std::out_of_range("RWCString: range out of bounds");
}

char& RWCString::operator[](size_t i) {
    if (i >= s_.size()) throw std::out_of_range("RWCString: index out of range");
    return s_[i];
}

char RWCString::operator[](size_t i) const {
    if (i >= s_.size()) throw std::out_of_range("RWCString: index out of range");
    return s_[i];
}

RWCSubString RWCString::operator()(size_t start, size_t len) {
    check_range(start, len);
    return RWCSubString(this, start, len);
}

const RWCSubString RWCString::operator()(size_t start, size_t len) const {
    return const_cast<RWCString*>(this)->operator()(start, len);
}

RWCSubString RWCString::operator()(const RWCRegexp& re, size_t start) {
    size_t len = 0;
    size_t p = re.index(*this, &len, start);
    return RWCSubString(this, p, p == RW_NPOS ? 0 : len);
}

const RWCSubString RWCString::operator()(const RWCRegexp& re, size_t start) const {
    return const_cast<RWCString*>(this)->operator()(re, start);
}

RWCSubString RWCString::subString(const char* pattern, size_t start, caseCompare cmp) {
    size_t p = index(pattern, start, cmp);
    return RWCSubString(this, p, p == RW_NPOS ? 0 : std::char_traits<char>::length(pattern));
}

const RWCSubString RWCString::subString(const char* pattern, size_t start, caseCompare cmp) const {
    return const_cast<RWCString*>(this)->subString(pattern, start, cmp);
}

RWCSubString RWCString::strip(stripType how, char c) {
    size_t b = 0, e = s_.size();
    if (how & leading)
        while (b < e && s_[b] == c) ++b;
    if (how & trailing)
        while (e > b && s_[e - 1] == c) --e;
    return RWCSubString(this, b, e - b);
}

const RWCSubString RWCString::strip(stripType how, char c) const {
    return const_cast<RWCString*>(this)->strip(how, c);
}

RWCString& RWCString::append(const char* s) {
    if (s) s_.append(s);
    return *this;
}

RWCString& RWCString::append(const char* s, size_t n) {
    if (s) s_.append(s, n);
    return *this;
}

RWCString& RWCString::append(char c, size_t n) {
    s_.append(n, c);
    return *this;
}

RWCString& RWCString::prepend(const char* s) {
    if (s) s_.insert(0, s);
    return *this;
}

RWCString& RWCString::prepend(const RWCString& s) {
    s_.insert(0, std::string(s.s_));
    return *this;
}

RWCString& RWCString::insert(size_t pos, const RWCString& s) {
    check_range(pos, 0);
    s_.insert(pos, std::string(s.s_));
    return *this;
}

RWCString& RWCString::remove(size_t pos) {
    check_range(pos, 0);
    s_.erase(pos);
    return *this;
}

RWCString& RWCString::remove(size_t pos, size_t n) {
    check_range(pos, n);
    s_.erase(pos, n);
    return *this;
}

RWCString& RWCString::replace(size_t pos, size_t n, const char* s) {
    check_range(pos, n);
    s_.replace(pos, n, std::string(s ? s : ""));
    return *this;
}

RWCString& RWCString::replace(size_t pos, size_t n, const RWCString& s) {
    check_range(pos, n);
    s_.replace(pos, n, std::string(s.s_));
    return *this;
}

size_t RWCString::index(const char* pattern, size_t start, caseCompare cmp) const {
    if (!pattern) pattern = "";
    if (start > s_.size()) return RW_NPOS;
    if (cmp == exact) return pos(s_.find(pattern, start));
    return pos(folded(s_).find(folded(pattern), start));
}

size_t RWCString::index(const RWCString& pattern, size_t start, caseCompare cmp) const {
    if (start > s_.size()) return RW_NPOS;
    if (cmp == exact) return pos(s_.find(pattern.s_, start));
    return pos(folded(s_).find(folded(pattern.s_), start));
}

size_t RWCString::index(const RWCRegexp& re, size_t* matchLength, size_t start) const {
    return re.index(*this, matchLength, start);
}

size_t RWCString::index(const RWCRegexp& re, size_t start) const {
    return re.index(*this, nullptr, start);
}

bool RWCString::contains(const char* pattern, caseCompare cmp) const {
    return index(pattern, 0, cmp) != RW_NPOS;
}

bool RWCString::contains(const RWCString& pattern, caseCompare cmp) const {
    return index(pattern, 0, cmp) != RW_NPOS;
}

int RWCString::compareTo(const char* s, caseCompare cmp) const {
    std::string_view other(s ? s : "");
    int r = cmp == exact ? std::string_view(s_).compare(other) : folded(s_).compare(folded(other));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int RWCString::compareTo(const RWCString& s, caseCompare cmp) const {
    int r = cmp == exact ? s_.compare(s.s_) : folded(s_).compare(folded(s.s_));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// FNV-1a over the bytes, kept to 32 bits; with ignoreCase the letters are folded first.
unsigned RWCString::hash(caseCompare cmp) const {
    uint32_t h = 2166136261u;
    for (char c : s_) {
        if (cmp == ignoreCase) c = lower(c);
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

void RWCString::toLower() {
    std::transform(s_.begin(), s_.end(), s_.begin(), lower);
}
void RWCString::toUpper() {
    std::transform(s_.begin(), s_.end(), s_.begin(), upper);
}

std::istream& RWCString::readLine(std::istream& in, bool skipWhite) {
    s_.clear();
    if (skipWhite) in >> std::ws;
    std::getline(in, s_);
    return in;
}

std::ostream& operator<<(std::ostream& os, const RWCString& s) {
    return os.write(s.data(), static_cast<std::streamsize>(s.length()));
}
