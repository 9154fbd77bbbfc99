// Decoding helpers of the load actions: (document, label) name pairs and references, and
// the conversion of a template's REGISTERED AS value to an OID.
#pragma once

#include <string>
#include <vector>

#include "mis/MdrDocLabel.h"
#include "mis/Repository.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Oid.h"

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


// A text as a message quotes it: control octets escaped (\xNN), at most `bound`
// characters of it, cut with "..." (replies are PrintableStrings: no eight-bit marks).
std::string mdr_shown(const std::string& text, size_t bound = 200);
