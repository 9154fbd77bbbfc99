// The naming-value lengths with which the servers' stored-object tests name objects below
// the system: both sides of the point where a distinguished name's length takes two
// octets (215 octets of value under the system "sys"), up to a megabyte; and whether the
// page files keep an object so named (its relative name goes into a key of at most 240
// octets: about 236 encoded octets of name). A name they cannot keep is refused at the
// create.
#pragma once

#include <cstddef>
#include <string>

namespace storedtest {

struct NameLength {
    size_t octets;  // of the RDN's value
    bool kept;      // the create is answered with a result
};

inline constexpr NameLength kNameLengths[] = {{1, true},      {214, true},   {215, false},
                                              {1000, false},  {65536, false}, {1u << 20, false}};

// An object a test asked for: its name, the value of its single attribute and whether it
// was made (else the name stays free).
struct Made {
    std::string name;
    std::string single;
    bool kept;
};

}  // namespace storedtest
