// The recording of the traffic on the engine host's CMIS port.
#include "host_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Mpa.h"
#include "pmi/CmipAssociation.h"

namespace {

// Null until a recording starts; tap() drops what it is given while this is null.
FILE* g_file = nullptr;

void tap(const CmipAssociation& a, bool sent, const Asn1Value& apdu) {
    // Only the associations of the CMIS port (the adapter library's).
    if (!g_file || !dynamic_cast<const MPA_Association*>(&a)) return;
    DataUnit d = apdu;
    const unsigned char* p = d;
    // Without bytes p is null, so the size passed is 0 and the line is just the direction and a
    // space.
    std::string line = host_record_line(sent, p, p ? d.size() : 0) + "\n";
    std::fwrite(line.data(), 1, line.size(), g_file);
    std::fflush(g_file);
}

}  // namespace

std::string host_record_line(bool sent, const unsigned char* bytes, unsigned long size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = sent ? "OUT " : "IN ";
    s.reserve(s.size() + 2 * size);
    for (unsigned long i = 0; i < size; ++i) {
        // High half first: byte 0x3A gives "3A".
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 0xF];
    }
    return s;
}

bool host_record_traffic(const char* path, std::string& why) {
    // The "e" closes the descriptor on exec, so programs started later do not inherit it.
    FILE* f = std::fopen(path, "we");
    if (!f) {
        why = std::string("cannot write the recording ") + path + ": " + std::strerror(errno);
        return false;
    }
    // Reached only once the new file is open, so a failed call leaves a running recording
    // untouched.
    if (g_file) std::fclose(g_file);
    g_file = f;
    cmip_apdu_tap = tap;
    return true;
}
