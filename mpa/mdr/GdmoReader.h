// The least GDMO reader of the loading tool: turns the templates of GDMO documents into
// the arguments of the metaMgr object's load actions.
//
// It reads the nine template kinds with inline packages and behaviours, comments and
// the collection's "--<" directives (GDMO.Document and GDMO.Alias map every spelling of a
// document name to the canonical name given for its file), delimited texts, "doc":label
// references and Module.Type references. REGISTERED AS and value texts go to the ASN.1
// value-notation parser. Attribute groups are not loaded (the server refuses them): they
// are listed as skipped.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pmi/Asn1Value.h"
#include "pmi/Oid.h"

struct GdmoLoad {
    Oid type;          // the action type
    Asn1Value arg;     // the action information
    std::string what;  // "KIND label", for messages
    int line = 0;      // the line of the text where the template begins (0: none)
};

class GdmoReader {
  public:
    // Reads the directives of a document text: its GDMO.Document name and aliases all
    // stand for `canonical` from then on.
    void learn_names(const std::string& text, const std::string& canonical);
    // The loads of one document, setDocument { document, TRUE } first and { document,
    // FALSE } last (one whole-document load). False with the
    // reason in `error` when the text does not read.
    bool read(const std::string& text, const std::string& canonical, std::vector<GdmoLoad>& out,
              std::string& error);
    // The attribute groups met so far (not loaded).
    const std::vector<std::string>& skipped() const { return skipped_; }
    // The canonical name of a document name as written.
    std::string canonical(const std::string& name) const;

  private:
    std::map<std::string, std::string> names_;
    std::vector<std::string> skipped_;
};

// The object identifier value of a REGISTERED AS text as the load arguments carry it:
// [2] { GraphicString text, parse tree }. Empty when the text does not parse.
Asn1Value gdmo_registration(const std::string& text);
