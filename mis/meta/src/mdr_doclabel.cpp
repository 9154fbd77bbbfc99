// Name pairs of the repository dumps and requests, and the safe value walks.
#include "mis/MdrDocLabel.h"

#include "mis/MdrError.h"

namespace {
#define MDR_FILE "mdr_doclabel"

// Takes the length from the DataUnit, so embedded NULs are kept; a null pointer gives an empty
// string.
std::string text_of(const DataUnit& du) {
    const unsigned char* p = du;
    return p ? std::string(reinterpret_cast<const char*>(p), du.size()) : std::string();
}

// A name ends at its first NUL byte.
std::string cut_at_nul(std::string s) {
    size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
}

}  // namespace

#define MDR_NAME_FAILED(expr) \
    mdr_raise(new InvalidX("Failed \"" expr "\" in %s line %d", MDR_FILE, __LINE__))

// Exceptions arrive as pointers, so the handler deletes what it catches and turns it into a plain
// false.
bool mdr_first(const Asn1Value& a, Asn1Value& c) {
    try {
        if (!a || !a.constructed()) return false;
        return a.first_component(c);
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

bool mdr_next(const Asn1Value& a, Asn1Value& c) {
    try {
        if (!a || !c) return false;
        // The successor goes into a separate value, so c keeps its place when there is none.
        Asn1Value n;
        if (!a.next_component(c, n)) return false;
        c = n;
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

bool mdr_has_tag(const Asn1Value& v, const Asn1Tag& t) {
    return v && v.tag() == t;
}

// Sets text only on success; an empty or constructed value gives false.
bool mdr_octets(const Asn1Value& v, std::string& text) {
    try {
        if (!v || v.constructed()) return false;
        DataUnit du;
        if (!v.decode_octets(du)) return false;
        text = text_of(du);
        return true;
    } catch (ExceptionType* e) {
        delete e;
        return false;
    }
}

// ---------------------------------------------------------------------------
// Name pairs

namespace {

// Reads the octets of component c into out and moves c on to the next component.
bool octets_then_next(const Asn1Value& a, Asn1Value& c, std::string& out) {
    // The read comes before the move because both work on c. If no component follows, the result
    // is false although out is already filled.
    if (!mdr_octets(c, out)) {
        MDR_NAME_FAILED("c.decode_octets(tmp)");
        return false;
    }
    if (!mdr_next(a, c)) {
        MDR_NAME_FAILED("a.next_component(c, c)");
        return false;
    }
    return true;
}

}  // namespace

// The document name is optional, the label is not. With tl 1, the components "D" (PrintableString
// or [0]), "L" ([1]), x give doc "D" and label "L", and leave c on x; without the first, doc stays
// empty.
bool MdrDocLabel::decode_doclabel(unsigned tl, const Asn1Value& a, Asn1Value& c, MdrDocLabel& d) {
    d.doc.clear();
    d.label.clear();
    if (mdr_has_tag(c, TAG_PRINTSTR) || mdr_has_tag(c, TAG_CONT(0))) {
        if (!octets_then_next(a, c, d.doc)) return false;
    } else if (mdr_has_tag(c, TAG_SEQ)) {
        mdr_raise(new InvalidX);
        return false;
    }
    if (!mdr_has_tag(c, TAG_CONT(static_cast<int>(tl)))) {
        MDR_NAME_FAILED("c.tag() == TAG_CONT(tl)");
        return false;
    }
    return octets_then_next(a, c, d.label);
}

// Goes by position alone, without checking tags; the second read starts where the first left c.
bool MdrDocLabel::decode_reference(const Asn1Value& a, Asn1Value& c, MdrDocLabel& d) {
    return octets_then_next(a, c, d.doc) && octets_then_next(a, c, d.label);
}

bool MdrIdentifier::decode_identifier(const Asn1Value& a, Asn1Value& c, MdrIdentifier& f) {
    if (!decode_reference(a, c, f)) return false;
    // Read without moving on, so the identifier may be the last component and c stays on it.
    if (!mdr_octets(c, f.id)) {
        MDR_NAME_FAILED("c.decode_octets(tmp)");
        return false;
    }
    // Only id is cut: "ab\0c" becomes "ab", while doc and label keep such bytes.
    f.id = cut_at_nul(f.id);
    return true;
}

// This file's macros end with it: its library compiles several sources as one unit.
#undef MDR_NAME_FAILED
#undef MDR_FILE
