// The condition-language front end as the nerve-center engine and the server's
// nerve-center classes use it:
//
//   NCConditionParser      a condition or action expression text, optionally bound to
//                          an attribute identifier; nothing is parsed at construction
//   NCEActionTemplate      an operation the language may call: a name (kept in lower
//                          case, in the template's own bytes), argument types and a
//                          result type; registered by name in a process-wide table
//   nc_no_type             the empty result type of templates without a result
//
// Construction failures are left as the current error of the calling PMIException frame
// (unless one is there already). Single-threaded: the server's scheduler thread.
#pragma once

#include <cstdint>

#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/GenArrays.h"

class NCConditionParser {
  public:
    // Keeps a private, NUL-terminated copy of the text.
    explicit NCConditionParser(const DataUnit& text);
    // Also keeps a copy of the attribute identifier re-tagged as OBJECT IDENTIFIER; when
    // it cannot be re-tagged, ResourceLimX is left current (unless an error is there)
    // and no text is kept.
    NCConditionParser(const DataUnit& text, const Asn1Value& attribute);
    ~NCConditionParser();
    NCConditionParser(const NCConditionParser&) = delete;
    NCConditionParser& operator=(const NCConditionParser&) = delete;

    // The expression text (NUL-terminated; "" when none is kept) and its length.
    const char* text() const { return text_ ? text_ : ""; }
    unsigned long text_size() const { return size_; }
    // The attribute identifier (empty for a parser made from text alone).
    const Asn1Value& attribute() const { return attribute_; }

    // Parsers alive in the process.
    static long live();

  private:
    char* text_ = nullptr;
    unsigned long size_ = 0;
    Asn1Value attribute_;
};

class NCEActionTemplate {
  public:
    // Copies the name (lower-cased in the copy only), the argument types and the result
    // type, takes the next template id and registers under the name, replacing an
    // earlier template of that name in the table. When the table cannot be made,
    // ResourceLimX is left current and the template is not registered.
    NCEActionTemplate(const DataUnit& name, const Asn1TypeArray& args, const Asn1Type& result);
    // Leaves the table when it is the entry of its name.
    ~NCEActionTemplate();
    NCEActionTemplate(const NCEActionTemplate&) = delete;
    NCEActionTemplate& operator=(const NCEActionTemplate&) = delete;

    // Replaces the argument types with a copy of `args`; true.
    bool changeArgs(const Asn1TypeArray& args);

    const DataUnit& name() const { return name_; }
    const Asn1TypeArray& args() const { return args_; }
    const Asn1Type& result() const { return result_; }
    long id() const { return id_; }
    // How many times changeArgs ran.
    unsigned long changes() const { return changes_; }

    // The registered template of a name (compared without case); null when none.
    static NCEActionTemplate* find(const DataUnit& name);
    static long live();

    // The last template id handed out.
    static long id_counter;

  private:
    DataUnit name_;
    Asn1TypeArray args_;
    Asn1Type result_;
    long id_ = 0;
    unsigned long changes_ = 0;
};

// The empty type: the result type of templates that return nothing.
extern const Asn1Type nc_no_type;

// Copies every element of `from` into `to` (GenArray's own copy moves).
bool nc_copy_types(const Asn1TypeArray& from, Asn1TypeArray& to);
