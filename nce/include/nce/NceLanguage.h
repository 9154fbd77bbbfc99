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
// The parser's pieces (lexer, grammar, translation, symbol tables, operands, operators
// and builtins) are in the headers NcParser.h includes.
//
// Construction failures are left as the current error of the calling PMIException frame
// (unless one is there already). Single-threaded: the server's scheduler thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "nce/NcParser.h"
#include "pmi/Asn1Type.h"
#include "pmi/Asn1Value.h"
#include "pmi/DataUnit.h"
#include "pmi/Debug.h"
#include "pmi/GenArrays.h"

class NCEActionTemplate;

class NCConditionParser : public NCTextParser, public QueueElem {
  public:
    // Keeps a private, NUL-terminated copy of the text.
    explicit NCConditionParser(const DataUnit& text);
    // Also keeps a copy of the attribute identifier re-tagged as OBJECT IDENTIFIER; when
    // it cannot be re-tagged, ResourceLimX is left current (unless an error is there)
    // and no text is kept.
    NCConditionParser(const DataUnit& text, const Asn1Value& attribute);
    ~NCConditionParser() override;
    // Copy the other parser's text only (assignment first empties the lists).
    NCConditionParser(const NCConditionParser& o);
    NCConditionParser& operator=(const NCConditionParser& o);

    // Replaces the text; empties both lists and the last error.
    void set_cond(const DataUnit& text);
    // Translates the text, entering its names in the tables (variables are entered in
    // `defs` when `declare` is set, else they must be there): 0 with the translation in
    // the translator list; 1 with both lists empty and the report in get_prev_error().
    // A second parse needs flushstk() or set_cond() first (else 0 without parsing).
    int parse_exprn(DefnSymTab* defs, DefnSymTab* globals, char declare);
    // The next byte of the text (0 to 255), -1 at its end; the end rewinds the text.
    int nextchar() override;
    // Keeps "Line %ld, Column %ld: %s\n" as the last error; prints nothing.
    void error(const char* text) override;
    const DataUnit& get_prev_error() const { return last_error_; }
    const char* get_cond() const { return text(); }

    // The expression text (NUL-terminated; "" when none is kept) and its length.
    const char* text() const { return text_ ? text_ : ""; }
    unsigned long text_size() const { return size_; }
    // The attribute identifier (empty for a parser made from text alone).
    const Asn1Value& attribute() const { return attribute_; }

    // Parsers alive in the process.
    static long live();

  private:
    void keep_text(const char* bytes, unsigned long size);

    char* text_ = nullptr;
    unsigned long size_ = 0;
    unsigned long pos_ = 0;
    DataUnit last_error_;
    Asn1Value attribute_;
};

class NCEActionTemplate {
  public:
    // Copies the name (lower-cased in the copy only), the argument types and the result
    // type, takes the next template Id (32768 for the first of the process) and
    // registers under the name, replacing an earlier template of that name in the
    // table. When the table cannot be made, ResourceLimX is left current and the
    // template is not registered. Nothing is parsed.
    NCEActionTemplate(const DataUnit& name, const Asn1TypeArray& args, const Asn1Type& result);
    // Leaves the table when it is the entry of its name.
    ~NCEActionTemplate();
    NCEActionTemplate(const NCEActionTemplate&) = delete;
    NCEActionTemplate& operator=(const NCEActionTemplate&) = delete;

    // Replaces the argument types with a copy of `args`; true.
    bool changeArgs(const Asn1TypeArray& args);
    // Replaces the result type; true.
    char changeResult(const Asn1Type& result);

    const DataUnit& name() const { return name_; }
    const Asn1TypeArray& args() const { return args_; }
    const Asn1Type& result() const { return result_; }
    long id() const { return id_; }
    unsigned long Id() const { return static_cast<unsigned long>(id_); }
    // How many times changeArgs ran.
    unsigned long changes() const { return changes_; }

    // "NCEActionTemplate name:<name>" and the result type in ASN.1 notation.
    void print(FILE* f) const;
    void print(Debug& d) const;
    static void dumpTemplate(void* tmpl, FILE* out = stdout);
    // Every registered template, or "No Action Templates\n" before the first.
    static void dumpTemplates(FILE* out = stdout);
    // 0 when two names (DataUnit*) are equal without regard to case.
    static int action_cmp(void* a, void* b);

    // The registered template of a name (compared without case); null when none.
    static NCEActionTemplate* find(const DataUnit& name);
    static char findTemplate(const DataUnit& name, NCEActionTemplate*& tmpl);
    static long live();

    // The last template Id handed out (32767 before the first).
    static long id_counter;

  private:
    std::string text() const;

    DataUnit name_;
    Asn1TypeArray args_;
    Asn1Type result_;
    long id_ = 0;
    unsigned long changes_ = 0;
};

// Diagnostics of the action-template table (off at start).
extern Debug nce_at_trace;
extern Debug nce_at_info;
extern Debug nce_at_debug;
extern Debug nce_at_error;

// The empty type: the result type of templates that return nothing.
extern const Asn1Type nc_no_type;

// Copies every element of `from` into `to` (GenArray's own copy moves).
bool nc_copy_types(const Asn1TypeArray& from, Asn1TypeArray& to);
