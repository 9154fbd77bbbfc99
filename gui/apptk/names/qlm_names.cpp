// Conversion of the older network manager's names to and from their escaped form.
#include "apptk/QlmNames.h"

#include <cctype>
#include <cstring>

namespace {

constexpr size_t kWorkSize = 256;
constexpr size_t kResultSize = 512;
// The result stops growing once it holds this many characters: an escape adds at most
// seven, and the terminating NUL still fits.
constexpr size_t kResultLimit = 504;
constexpr size_t kTokenLength = 7;

char work_buf[kWorkSize];
char result_buf[kResultSize];

struct Escape {
    char ch;
    const char* token;
};
// The characters spelled as tokens.
constexpr Escape kEscapes[] = {{'%', "pctSIGN"}, {'+', "plsSIGN"}, {'.', "dotSIGN"}, {'_', "usrSIGN"}};
const char* const kMarkers[] = {"netmgt_endofargs", "netmgt_endofrow", "netmgt_table_key", "netmgt_schema"};
const char* const kTypePrefixes[] = {"component.", "view.", "connection.", "bus."};
// The tokens in the order the reverse conversion looks for them.
const char* const kTokens[] = {"upcSIGN", "atrSIGN", "tblSIGN", "typSIGN", "dotSIGN", "pctSIGN", "usrSIGN", "plsSIGN"};
const char* const kSchemaPrefixes[] = {"RPC Proxy - ", "RPC Agent - "};
constexpr size_t kSchemaPrefixLength = 12;

void clear_buffers() {
    std::memset(work_buf, 0, sizeof work_buf);
    std::memset(result_buf, 0, sizeof result_buf);
}

bool starts_with(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Appends `text` to the result while the result has room.
void result_append(const char* text) {
    size_t have = std::strlen(result_buf);
    size_t n = std::strlen(text);
    if (have + n >= kResultSize) n = kResultSize - 1 - have;
    std::memcpy(result_buf + have, text, n);
    result_buf[have + n] = '\0';
}

void result_append_char(char c) {
    const char text[2] = {c, '\0'};
    result_append(text);
}

// The text after the first double quote directly followed by a colon, or all of it.
const char* after_quote_colon(const char* s) {
    const char* p = std::strstr(s, "\":");
    return p ? p + 2 : s;
}

}  // namespace

char* cvt_qlmname2vx(const char* name, const char* table, char table_flag) {
    clear_buffers();
    if (table_flag) {
        if (!table || std::strlen(table) >= kWorkSize - kTokenLength) return nullptr;
        std::strcpy(work_buf, table);
        std::strcat(work_buf, "tblSIGN");
    } else if (!name) {
        if (!table) return nullptr;
    } else {
        bool marker = false;
        for (const char* m : kMarkers) marker = marker || starts_with(name, m);
        if (!marker) {
            if (std::strlen(name) >= kWorkSize) return nullptr;
            std::strcpy(work_buf, name);
        }
    }

    // A leading part up to the first `":` is kept as it stands.
    char* rest = work_buf;
    if (char* pair = std::strstr(work_buf, "\":")) {
        rest = pair + 2;
        std::memcpy(result_buf, work_buf, static_cast<size_t>(rest - work_buf));
    }
    if (!table_flag && table && std::strcmp(rest, after_quote_colon(table)) == 0) {
        // Marked only while the marker fits the work buffer whole.
        if (std::strlen(work_buf) + kTokenLength < kWorkSize) std::strcat(rest, "atrSIGN");
    }

    const char* p = rest;
    if (std::isupper(static_cast<unsigned char>(*p))) {
        result_append_char(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
        result_append("upcSIGN");
        ++p;
    } else {
        for (const char* prefix : kTypePrefixes)
            if (starts_with(p, prefix)) {
                result_append("typSIGN");
                break;
            }
    }
    for (; *p && p < work_buf + kWorkSize - 1; ++p) {
        if (std::strlen(result_buf) >= kResultLimit) break;
        const char* token = nullptr;
        for (const Escape& e : kEscapes)
            if (*p == e.ch) token = e.token;
        if (token)
            result_append(token);
        else
            result_append_char(*p);
    }
    return result_buf;
}

char* cvt_vxname2qlm(const char* name) {
    clear_buffers();
    if (!name || std::strlen(name) >= kWorkSize) return nullptr;
    std::strcpy(work_buf, name);
    for (;;) {
        char* at = nullptr;
        const char* token = nullptr;
        for (const char* t : kTokens)
            if ((at = std::strstr(work_buf, t))) {
                token = t;
                break;
            }
        if (!token) return work_buf;
        // The replacement goes through the result buffer, then back into the work buffer.
        size_t before = static_cast<size_t>(at - work_buf);
        std::memset(result_buf, 0, sizeof result_buf);
        std::memcpy(result_buf, work_buf, before);
        if (std::strcmp(token, "upcSIGN") == 0) {
            // Nothing before a leading token to raise: the token alone goes.
            if (before > 0)
                result_buf[before - 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(result_buf[before - 1])));
        } else {
            for (const Escape& e : kEscapes)
                if (std::strcmp(token, e.token) == 0) result_buf[before++] = e.ch;
        }
        std::strcpy(result_buf + before, at + kTokenLength);
        std::strcpy(work_buf, result_buf);
    }
}

char* cvt_module2schema(const char* module) {
    if (!module) return nullptr;
    char* converted = cvt_vxname2qlm(module);
    if (!converted) return nullptr;
    for (const char* prefix : kSchemaPrefixes)
        if (starts_with(converted, prefix)) return converted + kSchemaPrefixLength;
    return nullptr;
}
