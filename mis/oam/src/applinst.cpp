// Application instances: the user registry, the connection-information parser and the
// callbacks passed on to the application-instance filter.
#include "mis/ApplInst.h"

#include <cstring>

#include "pmi/HashTable.h"
#include "pmi/PMIException.h"

namespace {

// The registry stores keys and values as untyped pointers, so each needs a deleter that restores
// the type it was allocated with.
void delete_id(void* p) {
    delete static_cast<uint32_t*>(p);
}

void delete_user(void* p) {
    delete static_cast<DataUnit*>(p);
}

// Identifiers hash to themselves.
struct AppIdKeyOps {
    static uint32_t hash(uint32_t* key) { return *key; }
    static int cmp(void* a, void* b) { return hash_U32cmp(a, b); }
};
VX_DECLARE_HASH(U32DataUnit_hash, uint32_t, DataUnit, AppIdKeyOps);

// Owns its keys and values; goes, with all of them, at exit.
U32DataUnit_hash& appinst_registry() {
    static U32DataUnit_hash registry(&delete_id, &delete_user);
    return registry;
}

// The octets of a GraphicString component, as a unit of their own.
bool graphic_text(const Asn1Value& v, DataUnit& out) {
    if (!v || v.tag() != TAG_GRAPHSTR) return false;
    DataUnit d;
    if (!v.decode_octets(d)) return false;
    out = d.copy();
    return true;
}

// Expects a constructed SEQUENCE of at least seven components, six GraphicStrings followed by one
// of any type; components after the seventh are not looked at. On failure some texts may already
// be filled, so the caller passes scratch variables.
bool parse(const Asn1Value& info, DataUnit (&text)[7], Asn1Value& seventh) {
    if (!info || info.tag() != TAG_SEQ || !info.constructed()) return false;
    Asn1Value comp[7];
    if (!info.first_component(comp[0]) || !comp[0]) return false;
    for (int i = 1; i < 7; ++i) {
        if (!info.next_component(comp[i - 1], comp[i]) || !comp[i]) return false;
    }
    for (int i = 0; i < 6; ++i) {
        if (!graphic_text(comp[i], text[i])) return false;
    }
    // The sixth text is two: up to its first dot, and after it.
    const DataUnit whole = text[5];
    const unsigned char* p = whole;
    unsigned long n = whole.size();
    // An empty text is not searched, since its pointer need not be valid.
    const void* dot = n ? std::memchr(p, '.', n) : nullptr;
    if (dot) {
        // For "ab.cd.e" n is 7 and at is 2, so the sixth text becomes "ab" and the seventh the
        // remaining 4 octets, "cd.e". Later dots are kept.
        unsigned long at = static_cast<unsigned long>(static_cast<const unsigned char*>(dot) - p);
        text[5] = whole.fragment(0, at).copy();
        text[6] = whole.fragment(at + 1, n - at - 1).copy();
    } else {
        text[6] = DataUnit();
    }
    seventh = comp[6];
    return true;
}

}  // namespace

// Key and value are allocated here because the registry frees both with its deleters. The text is
// copied, so the caller's unit may change afterwards.
bool ApplInst::register_app_user(uint32_t id, const DataUnit& user) {
    auto* key = new uint32_t(id);
    auto* value = new DataUnit(user.copy());
    appinst_registry().store(key, value);
    return true;
}

// The address of the parameter serves only to find the entry. The result is true whether or not
// the id was registered.
bool ApplInst::remove_app_user(uint32_t id) {
    appinst_registry().destroy(&id);
    return true;
}

// True is also returned for an unknown id or an empty entry, and user is then left as it was. A
// caller that needs to tell the cases apart must clear user beforehand.
bool ApplInst::get_app_user(uint32_t id, DataUnit& user) {
    U32DataUnit_hash& r = appinst_registry();
    // Held until the text has been copied, because u points into the registry and a removal would
    // free it.
    VXMutexLock hold(r.get_lock());
    DataUnit* u = r.fetch(&id);
    if (!u || u->size() == 0) return true;
    const unsigned char* p = *u;
    const void* nul = std::memchr(p, 0, u->size());
    // The text ends at its first zero octet, if there is one: "bob", a zero and two more octets
    // have size 6 but give n = 3.
    unsigned long n =
        nul ? static_cast<unsigned long>(static_cast<const unsigned char*>(nul) - p) : u->size();
    user = u->fragment(0, n).copy();
    return true;
}

// The texts and the seventh component are written only on success, error and error_text only on
// failure. Parsing goes into local variables first, so a value that fails halfway leaves the
// caller's texts unchanged.
bool ApplInst::parse_connection_info(const Asn1Value& info, DataUnit& text1, DataUnit& text2,
                                     DataUnit& text3, DataUnit& text4, DataUnit& text5,
                                     DataUnit& text6, DataUnit& text7, Asn1Value& seventh,
                                     unsigned& error, DataUnit& error_text) {
    DataUnit text[7];
    Asn1Value rest;
    bool ok = false;
    try {
        ok = parse(info, text, rest);
    } catch (ExceptionType* e) {
        // A value whose octets do not hold what it claims is as unusable as a wrong shape.
        delete e;
        // The exception may have come after some texts were filled; the flag makes sure they are
        // discarded.
        ok = false;
    }
    if (!ok) {
        error = kParseError;
        error_text = DataUnit(const_cast<char*>(kParseErrorText));
        return false;
    }
    text1 = text[0];
    text2 = text[1];
    text3 = text[2];
    text4 = text[3];
    text5 = text[4];
    text6 = text[5];
    text7 = text[6];
    seventh = rest;
    return true;
}

bool ApplInst::register_cr_cb(appInstFilter::CreateCb cb, void* user) {
    return appInstFilter::register_cr_cb(cb, user);
}

bool ApplInst::unregister_cr_cb(appInstFilter::CreateCb cb, void* user) {
    return appInstFilter::unregister_cr_cb(cb, user);
}

bool ApplInst::register_del_cb(int instance, appInstFilter::DeleteCb cb, void* user) {
    return appInstFilter::register_del_cb(instance, cb, user);
}

bool ApplInst::unregister_del_cb(int instance, appInstFilter::DeleteCb cb, void* user) {
    return appInstFilter::unregister_del_cb(instance, cb, user);
}

// A false result from a callback is passed on unchanged, together with whatever it put into error
// and error_text.
bool ApplInst::exec_cr_cb(Asn1Value& info, unsigned long flags, unsigned& error,
                          DataUnit& error_text) {
    return appInstFilter::exec_cr_cb(info, flags, error, error_text);
}
