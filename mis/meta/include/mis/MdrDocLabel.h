// The (document, label) pair by which GDMO definitions are named, shared by the metadata
// repository server and its client, with the readers of names in repository dumps and
// requests, and safe forms of the value walks they use.
#pragma once

#include <string>

#include "pmi/Asn1Tag.h"
#include "pmi/Asn1Value.h"

// A (document, label) name pair; the texts end at their first NUL byte when used.
struct MdrDocLabel {
    MdrDocLabel() = default;
    MdrDocLabel(const char* d, const char* l) : doc(d ? d : ""), label(l ? l : "") {}
    std::string doc;
    std::string label;
    const char* doc_name() const { return doc.c_str(); }
    const char* label_name() const { return label.c_str(); }

    // Reads a name pair at component c of the constructed value a: an optional document
    // (PrintableString or [0]; an absent one leaves the document empty) and the label
    // under [tl]; c moves past the label (the empty value at the end). False with the
    // reason in the current error frame.
    static bool decode_doclabel(unsigned tl, const Asn1Value& a, Asn1Value& c, MdrDocLabel& d);
    // Reads two texts (any primitive tags) at c and the component after it; c moves past
    // both.
    static bool decode_reference(const Asn1Value& a, Asn1Value& c, MdrDocLabel& d);
};

// A name pair with a third text.
struct MdrIdentifier : MdrDocLabel {
    std::string id;
    const char* id_name() const { return id.c_str(); }
    // Reads document and label as decode_reference does, then the identifier at c (c
    // stays on it).
    static bool decode_identifier(const Asn1Value& a, Asn1Value& c, MdrIdentifier& f);
};

// Safe forms of the value walks (a malformed encoding fails instead of throwing).
// mdr_next yields the empty value after the last component and fails past it.
bool mdr_first(const Asn1Value& a, Asn1Value& c);
bool mdr_next(const Asn1Value& a, Asn1Value& c);
bool mdr_has_tag(const Asn1Value& v, const Asn1Tag& t);
bool mdr_octets(const Asn1Value& v, std::string& text);
