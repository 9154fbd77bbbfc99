// The owner of a database object and its text.
#include <string>

#include "ac_instances.h"
#include "ac_internal.h"
#include "pmi/Asn1Tag.h"
#include "pmi/acauxobjectowner.h"

namespace {
// Encodes the text's bytes under the graphic string tag. The owner keeps this value beside the
// plain id, so each change of the id has to encode it again or the two would differ.
Asn1Value graphic(const RWCString& text) {
    Asn1Value v;
    v.encode_octets(TAG_GRAPHSTR, ac_du(text));
    return v;
}
}  // namespace

ACAuxObjectOwner::ACAuxObjectOwner()
    : ownerType(AC_AUX_OWNER_USER), ownerId("root"), asn1OwnerId(graphic("root")) {}

char ACAuxObjectOwner::set_auxobject_owner(ACAuxOwnerType type, RWCString id) {
    // Type and id are both checked before a member is assigned, so a refused call leaves the
    // former owner whole.
    if (type != AC_AUX_OWNER_USER && type != AC_AUX_OWNER_GROUP) return 0;
    if (!ac_valid_quoted(id)) return 0;
    ownerType = type;
    ownerId = id;
    asn1OwnerId = graphic(id);
    return 1;
}

RWCString ACAuxObjectOwner::get_auxobject_owner() {
    // A new owner gives {owner-type user, owner-id "root"}, the same form that
    // reset_auxobject_owner reads back.
    std::string t = "{owner-type ";
    t += ownerType == AC_AUX_OWNER_GROUP ? "group" : "user";
    t += ", owner-id \"";
    t += std::string(ownerId.data(), ownerId.length());
    t += "\"}";
    ownerText = RWCString(t);
    return ownerText;
}

// Tokens are separated by blanks, tabs and newlines; braces and trailing commas around a
// token are not part of it. The id may be quoted, blanks included.
void ACAuxObjectOwner::reset_auxobject_owner(const char* text) {
    if (!text) return;
    const std::string t(text);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && (blank(t[i]) || t[i] == '{')) ++i;
        if (i >= t.size()) break;
        size_t b = i;
        while (i < t.size() && !blank(t[i])) ++i;
        // In {owner-type user, owner-id "root"} the token owner-type matches no branch and is
        // passed over, "user," loses its comma and sets the type, and owner-id leads to the id.
        std::string tok = t.substr(b, i - b);
        while (!tok.empty() && (tok.back() == ',' || tok.back() == '}')) tok.pop_back();
        if (tok == "user") {
            ownerType = AC_AUX_OWNER_USER;
        } else if (tok == "group") {
            ownerType = AC_AUX_OWNER_GROUP;
        } else if (tok == "owner-id") {
            while (i < t.size() && blank(t[i])) ++i;
            std::string id;
            if (i < t.size() && t[i] == '"') {
                size_t close = t.find('"', i + 1);
                if (close == std::string::npos) return;  // an unterminated id changes nothing
                // In that text the opening quote is at 27 and the closing one at 32, so 32 - 27 -
                // 1 = 4 characters are taken: root.
                id = t.substr(i + 1, close - i - 1);
            } else {
                // An unquoted id ends at the next blank, and closing punctuation is cut off: root}
                // becomes root.
                size_t e = i;
                while (e < t.size() && !blank(t[e])) ++e;
                id = t.substr(i, e - i);
                while (!id.empty() && (id.back() == ',' || id.back() == '}')) id.pop_back();
                if (id.empty()) return;  // no id given
            }
            RWCString rid(id);
            // Tested before the assignments, so a refused id leaves both forms of the old id in
            // place.
            if (!ac_valid_quoted(rid)) return;
            ownerId = rid;
            asn1OwnerId = graphic(rid);
            // Reading ends with the first accepted id, so a type written after it has no effect.
            return;
        }
    }
}
