// Port numbers of the servers' settings.
#include "util/PortSetting.h"

#include <cstdio>

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::string quoted_setting(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool port_setting(const char* name, const char* value, int lowest, int& port, std::string& why) {
    const std::string text = value ? value : "";
    size_t at = 0, end = text.size();
    while (at < end && blank(text[at])) ++at;
    while (end > at && blank(text[end - 1])) --end;
    const bool negative = at < end && text[at] == '-' && lowest < 0;
    if (negative) ++at;
    // Digits only, and no more of them than a port has (leading zeros aside), so that a
    // long number is refused rather than wrapped.
    long n = 0;
    bool digits = at < end;
    for (size_t i = at; i < end && digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            digits = false;
        else if ((n = n * 10 + (text[i] - '0')) > 65535)
            digits = false;
    }
    if (negative) n = -n;
    if (!digits || n < lowest) {
        why = std::string(name ? name : "the port") + " is not a port number (" + std::to_string(lowest) +
              " to 65535): " + quoted_setting(text);
        return false;
    }
    port = static_cast<int>(n);
    return true;
}
