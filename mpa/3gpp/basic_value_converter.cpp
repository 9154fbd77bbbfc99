// Value conversion by the attribute's resolved type.
#include "BasicValueConverter.h"

#include "OidTranslationInfo.h"
#include <vector>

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

// Room of the second try that tells a value too long for the text from one that cannot
// be printed at all.
constexpr unsigned long kProbeRoom = 1UL << 16;

bool prints_in(const Asn1Type& t, const Asn1Value& value, unsigned long size) {
    std::vector<char> buf(size);
    char* p = buf.data();
    unsigned long room = size - 1;
    try {
        return t.format_value(value, p, room, 0, EXPLICIT_TAGGING, DataUnit(""),
                              BasicValueConverter::kFormatFlags);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

}  // namespace

Asn1Type BasicValueConverter::attribute_type() const {
    return Asn1Type::lookup_type(DataUnit("attributeValue"), DataUnit("attributeId"), attr_id_value);
}

bool BasicValueConverter::str_to_asn1(const RWCString& text, Asn1Value& value) {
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
        if (prints_in(t, value, kProbeRoom)) throw new InvalidX("%s", pmi_cat_text(514));
        return false;
    }
    *p = '\0';
    text = RWCString(buf);
    return true;
}
