// Value conversion by the attribute's resolved type.
#include "BasicValueConverter.h"

#include <cstring>
#include <memory>

#include "OidTranslationInfo.h"
#include "pmi/Asn1Tag.h"
#include "pmi/PMIException.h"

BasicValueConverter::BasicValueConverter(const Oid& oid) : attr_oid(oid.copy()) {
    attr_id_value.encode_oid(TAG_OID, attr_oid);
    OidTranslationInfo* r = OidTranslationInfo::getObjectInfo(attr_oid);
    if (!r) r = new OidTranslationInfo(attr_oid, DataUnit(), false);
    r->translator_ = this;
}

BasicValueConverter::~BasicValueConverter() { OidTranslationInfo::detach_translator(this); }

namespace {

// The first room of the second try that tells a value too long for the text from one
// that cannot be printed at all.
constexpr unsigned long kProbeRoom = 1UL << 16;
// Past the first, the probe's room doubles up to this many characters per octet of the
// value's encoding (a BIT STRING prints 8 per octet, hexadecimal 2), and that much more:
// a text that needs more is not looked for, so the probe's memory stays in proportion
// to the value.
constexpr unsigned long kProbePerOctet = 8;

enum class Probe { fits, too_long, unprintable };

bool is_overflow(const ExceptionType* e) {
    return e->type() == InvalidXValue && std::strcmp(e->reason(), pmi_cat_text(514)) == 0;
}

Probe prints_in(const Asn1Type& t, const Asn1Value& value, unsigned long size) {
    std::unique_ptr<char[]> buf(new char[size]);
    char* p = buf.get();
    unsigned long room = size - 1;
    try {
        return t.format_value(value, p, room, 0, EXPLICIT_TAGGING, DataUnit(""),
                              BasicValueConverter::kFormatFlags)
                   ? Probe::fits
                   : Probe::unprintable;
    } catch (ExceptionType* e) {
        bool overflow = is_overflow(e);
        delete e;
        return overflow ? Probe::too_long : Probe::unprintable;
    }
}

// Whether a value that did not print in the text's room is too long for it (it prints
// in more room, or still overflows the largest room tried) rather than unprintable.
bool too_long(const Asn1Type& t, const Asn1Value& value) {
    const unsigned long octets = static_cast<DataUnit>(value).size();
    const unsigned long cap = kProbeRoom + kProbePerOctet * octets;
    Probe last = Probe::unprintable;
    for (unsigned long room = kProbeRoom;; room *= 2) {
        if (room > cap) room = cap;
        last = prints_in(t, value, room);
        if (last == Probe::fits) return true;
        if (room == cap) break;
    }
    return last == Probe::too_long;
}

}  // namespace

Asn1Type BasicValueConverter::attribute_type() const {
    return Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"), attr_id_value);
}

bool BasicValueConverter::str_to_asn1(const RWCString& text, Asn1Value& value) {
    // The parser reads a C string: a NUL inside the text would end it there, and the
    // rest would go unread.
    if (const void* nul = std::memchr(text.data(), '\0', text.length()))
        throw InvalidX("NUL character at offset %lu of the value text",
                       static_cast<unsigned long>(static_cast<const char*>(nul) - text.data()))
            .copy();
    Asn1Type t = attribute_type();
    if (!t) return false;
    Asn1Value parsed = t.parse_value(DataUnit(""), text.data(), 0);
    value = t.determine_real_val(parsed, false, 0);
    return true;
}

bool BasicValueConverter::asn1_to_str(const Asn1Value& value, RWCString& text) {
    Asn1Type t = attribute_type();
    if (!t) return false;
    // The printer is given one character less than the buffer, so that a text of 1023
    // characters still has its NUL and a longer one raises "Buffer overflow".
    char buf[kTextRoom];
    char* p = buf;
    unsigned long room = sizeof buf - 1;
    if (!t.format_value(value, p, room, 0, EXPLICIT_TAGGING, DataUnit(""), kFormatFlags)) {
        // Some printers answer false, rather than raising the overflow, when a piece does
        // not fit; a value that prints in more room is too long, not unprintable.
        if (too_long(t, value)) throw InvalidX("%s", pmi_cat_text(514)).copy();
        return false;
    }
    *p = '\0';
    text = RWCString(buf);
    return true;
}
