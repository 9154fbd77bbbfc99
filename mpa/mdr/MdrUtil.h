// Decoding helpers of the load actions: (document, label) name pairs and references, and
// the conversion of a template's REGISTERED AS value to an OID.
#pragma once

#include <string>
#include <vector>

#include "mis/Repository.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Oid.h"

// A (document, label) name pair; the texts end at their first NUL byte when used.
struct MdrDocLabel {
    std::string doc;
    std::string label;
    const char* doc_name() const { return doc.c_str(); }
    const char* label_name() const { return label.c_str(); }

    // Reads a name pair at component c of the constructed value a: an optional document
    // (PrintableString or [0]) and the label under [tl]; c moves past the label (the
    // empty value at the end). False with the reason in the current error frame.
    static bool decode_doclabel(unsigned tl, const Asn1Value& a, Asn1Value& c, MdrDocLabel& d);
    // Reads two texts (any primitive tags) at c and the component after it; c moves past
    // both.
    static bool decode_reference(const Asn1Value& a, Asn1Value& c, MdrDocLabel& d);
};

// A name pair with a third text.
struct MdrIdentifier : MdrDocLabel {
    std::string id;
    const char* id_name() const { return id.c_str(); }
};

class MdrOid {
  public:
    // The OID of a registration component ([2] { text, parsed value }), qualifying the
    // value references that name no module with the module that defines them for the
    // document. False with the reason in the current error frame.
    static bool convert(const char* doc, const Asn1Value& comp, Oid& oid);
    // The module that defines the value name for the document: the first of its own
    // module references that does, else the first module by name that the server can
    // read (added to the document's references); false when none does. The answer
    // depends on the document and the module files only, never on what this process
    // learnt before. The per-name module cache records the answers.
    static bool guess(DocRepository* doc, const DataUnit& name, DataUnit& module);
};

// Safe forms of the value walks (a malformed encoding fails instead of throwing).
bool mdr_first(const Asn1Value& a, Asn1Value& c);
bool mdr_next(const Asn1Value& a, Asn1Value& c);
bool mdr_has_tag(const Asn1Value& v, const Asn1Tag& t);
bool mdr_octets(const Asn1Value& v, std::string& text);
