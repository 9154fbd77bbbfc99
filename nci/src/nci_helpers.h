// Small helpers the nerve-center library's sources share: a data unit's bytes as text and
// back, an attribute's text read quietly, the numbers the library hands through callbacks'
// pointer-sized arguments, and whether two state handles name one state.
#pragma once

#include <cstdint>
#include <string>

#include "nci/NcDefn.h"

namespace ncihelp {

inline std::string text(const DataUnit& d) {
    return std::string(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
}

inline DataUnit du(const std::string& s) {
    return DataUnit(s.size(), reinterpret_cast<const unsigned char*>(s.data())).copy();
}

inline void* as_ptr(unsigned long v) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(v));
}

inline unsigned long as_id(void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

inline bool same_state(const NC_State& a, const NC_State& b) {
    return a.body() && a.body() == b.body();
}

// The text of an attribute (empty when it cannot be read: the API's error is dropped).
inline DataUnit read_str(Image& i, const char* attr) {
    DataUnit v;
    try {
        v = i.get_str(DataUnit(attr), 0);
    } catch (ExceptionType* e) {
        delete e;
    }
    return v;
}

}  // namespace ncihelp
