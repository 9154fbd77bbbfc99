// Names the server gives to maps created without one (map_autoname.h): "AUTO_" and eight
// hexadecimal digits from a persistent counter.
#include "map_autoname.h"

#include <cstdio>
#include <cstring>

#include "pmi/PMIException.h"

namespace {
bool fail(const char* expr, int line) {
    PMIException* top = PMIException::top();
    if (static_cast<ExceptionValue>(*top) == NoException)
        top->set(new InvalidX("Failed \"%s\" in %s line %d", expr, __FILE__, line));
    return false;
}
bool error_current() {
    return static_cast<ExceptionValue>(*PMIException::top()) != NoException;
}
}  // namespace

bool map_auto_name(U32Counter& counters, const Oid& key, Asn1Value& name) {
    if (error_current()) return false;
    U32 v = counters.counter(key);
    if (error_current()) return false;  // a corrupt record is not a missing one
    if (v == U32_NO_COUNTER) {
        if (!counters.update(key, 0)) return fail("PlatformCounter->update(counter_oid, 0)", __LINE__);
        v = 0;
    }
    if (v > kMapLastAutoNumber) {
        PMIException::top()->set(new ResourceLimX);
        return false;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "AUTO_%-8.8X", static_cast<unsigned>(v));
    Asn1Value av;
    if (!av.encode_octets(TAG_GRAPHSTR, reinterpret_cast<const unsigned char*>(buf),
                          std::strlen(buf)))
        return fail("av.encode_octets(TAG_GRAPHSTR, (Octet *)buf, strlen(buf))", __LINE__);
    if (!counters.increment(key)) return fail("PlatformCounter->increment(counter_oid)", __LINE__);
    name = av;
    return true;
}
