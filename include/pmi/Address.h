// Addresses of CMIS messages: where a message comes from or goes to.
#pragma once

#include <cstdint>

#include "pmi/DataUnit.h"

// Address classes. Scoped, because DIR is also the directory-stream type of <dirent.h>;
// Address::DEF ... Address::PRIM give the same values as plain integers.
enum class AddressClass : int32_t { DEF = 0, APP = 1, DIR = 2, PRIM = 3 };

// Printed name of an address class ("DEF", "APP", "DIR", "PRIM"; "???" otherwise).
const char* address_class_text(int32_t aclass);

class Address {
  public:
    static constexpr int32_t DEF = 0;
    static constexpr int32_t APP = 1;
    static constexpr int32_t DIR = 2;
    static constexpr int32_t PRIM = 3;

    Address() : aclass(0), atag(0) {}
    Address(int32_t c, int32_t t, const DataUnit& v) : aclass(c), atag(t), aval(v) {}
    Address(const Address& o) = default;
    Address& operator=(const Address& o) = default;

    // Same class, tag and value bytes.
    bool operator==(const Address& o) const {
        return aclass == o.aclass && atag == o.atag && aval == o.aval;
    }
    bool operator!=(const Address& o) const { return !(*this == o); }

    // An address whose value is empty counts as no address.
    bool empty() const { return aval.size() == 0; }

    // A copy whose value owns its own bytes.
    Address copy() const { return Address(aclass, atag, aval.copy()); }

    int32_t aclass;
    int32_t atag;
    DataUnit aval;
};
