// Helpers of the core tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pmi/DataUnit.h"

namespace coretest {

// The octets as upper-case hex digits, two an octet.
inline std::string hex(const DataUnit& d) {
    std::string s;
    char b[3];
    for (unsigned long i = 0; i < d.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X", d[i]);
        s += b;
    }
    return s;
}

// The octets of a string of hex digit pairs.
inline std::vector<unsigned char> unhex(const std::string& h) {
    std::vector<unsigned char> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

}  // namespace coretest
