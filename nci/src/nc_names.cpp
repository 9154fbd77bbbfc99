// The two forms of object names and request handles: the client's, in which a MIS
// reached through a connection hierarchy carries the relative names that contain
// "serverTableType", and the ZUZ server's, without them.
#include <string>
#include <vector>

#include "nci/NcApi.h"
#include "pmi/hi_d3.h"
#include "nci_helpers.h"

namespace {

const char kHop[] = "serverTableType";
const char kSubsystem[] = "subsystemId";

using ncihelp::text;

using ncihelp::du;

// Splits `s` into the hierarchy (the first "/", the relative name before the hop with
// its "/", the hop's relative name, for every hop) and what remains. Every pass takes
// at least one character, and a text that runs out of "/" ends the walk.
void split_hierarchy(std::string s, std::string& hierarchy, std::string& rest) {
    hierarchy.clear();
    while (s.find(kHop) != std::string::npos) {
        size_t i = s.find('/');
        if (i == std::string::npos) break;
        std::string taken = "/";
        s.erase(i, 1);
        size_t slash = s.find('/', i);
        if (slash == std::string::npos) {
            taken += s.substr(i);
            s.erase(i);
            hierarchy += taken;
            break;
        }
        taken += s.substr(i, slash + 1 - i);
        s.erase(i, slash + 1 - i);
        slash = s.find('/', i);
        size_t end = slash == std::string::npos ? s.size() : slash;
        taken += s.substr(i, end - i);
        s.erase(i, end - i);
        hierarchy += taken;
    }
    rest = s;
}

}  // namespace

DataUnit get_conn_hierarchy(DataUnit& name) {
    std::string hierarchy, rest;
    split_hierarchy(text(name), hierarchy, rest);
    return hierarchy.empty() ? DataUnit() : du(hierarchy);
}

DataUnit strip_nc_obj(DataUnit name) {
    std::string hierarchy, rest;
    split_hierarchy(text(name), hierarchy, rest);
    return du(rest);
}

DataUnit set_req_hndl_str(DataUnit& source, DataUnit& handle) {
    std::string src = text(source);
    if (src.find(kHop) == std::string::npos) return handle.copy();
    // The MIS part of the source name, hierarchy included: the relative names before
    // the first that names the subsystem.
    std::string mis;
    bool found = false;
    for (size_t at = 0; at <= src.size();) {
        size_t slash = src.find('/', at);
        size_t end = slash == std::string::npos ? src.size() : slash;
        if (end > at) {
            std::string piece = src.substr(at, end - at);
            if (piece.find(kSubsystem) != std::string::npos) {
                found = true;
                break;
            }
            mis += "/" + piece;
        }
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    if (!found || mis.empty()) return handle.copy();
    // Field 4 (the MIS) is replaced when it is an object name; tags and templates may
    // hold "/" themselves, so the field is found by its place.
    std::string h = text(handle);
    size_t start = 0;
    for (int field = 0; field < 4; ++field) {
        size_t plus = h.find('+', start);
        if (plus == std::string::npos) return handle.copy();
        start = plus + 1;
    }
    size_t end = h.find('+', start);
    if (end == std::string::npos || start >= h.size() || h[start] != '/') return handle.copy();
    return du(h.substr(0, start) + mis + h.substr(end));
}

void fdnSet2oiSet(const DUArray& names, Asn1Value& set) {
    set = Asn1Value();
    set.start_construct(TAG_SET, 0);
    for (unsigned long i = 0; i < names.size; ++i) set.add_component(fdn2oi(names[i]));
}
